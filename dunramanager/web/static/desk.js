// Desk and wide-panel pages: the queue and, beside it, the order dialog of the
// selected order in a frame of the same page; the dialog reports its decision
// by a message, and the frame is emptied.
"use strict";
(() => {
  const frame = document.getElementById("dialog-frame");
  const hint = document.getElementById("pick-hint");
  let queue = null;
  function show(id) {
    frame.hidden = false;
    hint.hidden = true;
    frame.src = "./order_dialog/" + encodeURIComponent(id);
  }
  function clear() {
    frame.hidden = true;
    frame.removeAttribute("src");
    hint.hidden = false;
    if (queue) queue.select(null);
  }
  window.addEventListener("message", (e) => {
    if (e.source === frame.contentWindow && e.data && "dunraDialog" in e.data) clear();
  });
  Dunra.bindLangButton(document.getElementById("lang"));
  Dunra.watchHealth("./", document.getElementById("health-banner"));
  Dunra.loadCaptions("./").then(() => { queue = startQueue({root: "./", onSelect: show, markSelected: true}); });
})();
