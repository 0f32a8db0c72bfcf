// Every file under dapp/assets/vendor/ is listed in its manifest, equals
// the file of the npm package that tests/browser/package-lock.json pins, and
// each library carries its package's licence.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import { DAPP_DIR, check, checkEqual, runChecks } from './harness.mjs';

const VENDOR_DIR = path.join(DAPP_DIR, 'assets', 'vendor');
const MODULES_DIR = path.resolve('node_modules');  // the npm directory the session runs in

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

function filesUnder(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => (entry.isDirectory()
    ? filesUnder(path.join(dir, entry.name), `${prefix}${entry.name}/`)
    : [`${prefix}${entry.name}`]));
}

// Words that stand in every copy of these licences.
const LICENCE_WORDING = {
  'BSD-2-Clause': 'Redistribution and use in source and binary forms',
  MIT: 'Permission is hereby granted, free of charge',
};

runChecks(() => {
  const manifest = readJson(path.join(VENDOR_DIR, 'manifest.json'));
  const lock = readJson(path.resolve('package-lock.json'));
  const listedDirs = new Set(['manifest.json']);

  check(manifest.packages.length >= 2, 'the manifest lists the map and chart libraries');
  for (const pkg of manifest.packages) {
    const where = `${pkg.name}-${pkg.version}`;
    listedDirs.add(pkg.directory);
    checkEqual(pkg.directory, where, `${where}: its folder is named after name and version`);
    checkEqual(lock.packages?.[`node_modules/${pkg.name}`]?.version, pkg.version, `${where}: the lock file pins this version`);
    const published = readJson(path.join(MODULES_DIR, pkg.name, 'package.json'));
    checkEqual(published.version, pkg.version, `${where}: the installed package is this version`);
    checkEqual(published.license, pkg.license, `${where}: the manifest names the package's licence`);

    const listed = new Set(pkg.files.map((f) => f.path));
    const present = filesUnder(path.join(VENDOR_DIR, pkg.directory));
    check(present.every((f) => listed.has(f)), `${where}: every file in its folder is listed`,
      present.filter((f) => !listed.has(f)).join(', '));
    for (const file of pkg.files) {
      const local = path.join(VENDOR_DIR, pkg.directory, file.path);
      const original = path.join(MODULES_DIR, pkg.name, file.from);
      if (!check(fs.existsSync(local), `${where}/${file.path} exists`)) continue;
      checkEqual(sha256(local), file.sha256, `${where}/${file.path} matches the manifest's checksum`);
      checkEqual(sha256(original), file.sha256, `${where}/${file.path} matches the published ${file.from}`);
    }

    const licence = pkg.files.find((f) => f.path === pkg.licenseFile);
    if (check(licence !== undefined, `${where}: its licence file is vendored`)) {
      const text = fs.readFileSync(path.join(VENDOR_DIR, pkg.directory, licence.path), 'utf8');
      check(text.includes(LICENCE_WORDING[pkg.license] ?? '\u0000'), `${where}: the licence file holds the ${pkg.license} text`);
    }
  }
  const stray = fs.readdirSync(VENDOR_DIR).filter((name) => !listedDirs.has(name));
  check(stray.length === 0, 'nothing in the vendor folder is outside the manifest', stray.join(', '));
});
