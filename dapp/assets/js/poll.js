// A task the page repeats while it is visible (the explorer's newest
// blocks, the console's telemetry): one run at a time, the next planned
// only when the last has ended, none while the tab is hidden, and one at
// once when it shows again.
//
//   const poller = visiblePoller(task, everyMs)
//   poller.start(delayMs)   first run after delayMs (0: at once)
//   poller.stop()
//   poller.now()            a run at once, or right after the one under
//                           way; resolves when that run has ended
//
// The task may answer a number: the wait in ms before its next run.

export function visiblePoller(task, everyMs) {
  let timer = null;
  let inFlight = null;  // the run under way
  let queued = null;    // the run asked for meanwhile
  let active = false;

  const visible = () => document.visibilityState === 'visible';

  function clear() {
    clearTimeout(timer);
    timer = null;
  }

  function run() {
    clear();
    if (!active || inFlight || !visible()) return inFlight ?? Promise.resolve();
    inFlight = (async () => {
      let wait = everyMs;
      try {
        const next = Number(await task());
        if (next > 0) wait = next;
      } finally {
        inFlight = null;
        if (active && visible()) timer = setTimeout(run, wait);
      }
    })();
    return inFlight;
  }

  function now() {
    if (!inFlight) return run();
    if (!queued) {
      queued = inFlight.catch(() => {}).then(() => {
        queued = null;
        return run();
      });
    }
    return queued;
  }

  function onVisibility() {
    if (visible()) run();
    else clear();
  }

  return {
    start(delayMs = 0) {
      if (active) return;
      active = true;
      document.addEventListener('visibilitychange', onVisibility);
      timer = setTimeout(run, delayMs);
    },
    stop() {
      active = false;
      clear();
      document.removeEventListener('visibilitychange', onVisibility);
    },
    now,
  };
}
