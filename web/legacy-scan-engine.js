/* VANDREL scan engine entry (a classic script). The scan screen's engine is not part of this build: the
   script only announces itself, so that a host that loads it sees the load succeed. */
(function () {
  "use strict";
  window.VandrelLegacyScanEngine = Object.freeze({ available: false, version: "0.18.1" });
})();
