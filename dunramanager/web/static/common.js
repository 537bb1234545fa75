// Shared by every operator page: captions and the language switch, number
// texts as the plant reads them, the manager-health banner and small helpers.
// Every URL is relative to the page (`root` is "./" or "../"), so the pages
// also work behind a proxy that serves the manager under a path prefix.
"use strict";

const Dunra = (() => {
  const kLangKey = "dunra.lang";
  let captions = {};
  let lang = "cs";
  try { lang = localStorage.getItem(kLangKey) === "en" ? "en" : "cs"; } catch (e) { /* no storage */ }
  const langListeners = [];

  // Caption of `key` in the current language; the key itself while unknown,
  // so that a missing caption is visible rather than an empty place.
  function t(key) {
    const c = captions[key];
    if (c && typeof c === "object") return c[lang] || c.cs || c.en || key;
    return key;
  }

  // Decimal comma in Czech for every decimal number inside a text.
  function localNumbers(text) {
    if (text === null || text === undefined) return "";
    text = String(text);
    return lang === "cs" ? text.replace(/(\d)\.(\d)/g, "$1,$2") : text;
  }

  // Formats a number with `digits` decimals in the current language; "" for
  // anything that is not a finite number.
  function num(value, digits) {
    if (typeof value !== "number" || !isFinite(value)) return "";
    let s = value.toFixed(digits);
    if (/^-0(\.0*)?$/.test(s)) s = s.slice(1);  // never show a negative zero
    return localNumbers(s);
  }

  // A problem, warning or info text: every "{key}" whose caption is known is
  // replaced by it, the detail after it is kept (with local decimals).
  function message(text) {
    return localNumbers(String(text ?? "")).replace(/\{([A-Za-z0-9_]+)\}/g,
      (whole, key) => (key in captions ? t(key) : whole));
  }

  // Fills every element with data-caption="key" with its caption (and a
  // data-caption-title attribute into the title tooltip).
  function applyCaptions(root) {
    for (const el of (root || document).querySelectorAll("[data-caption]"))
      el.textContent = t(el.dataset.caption);
    for (const el of (root || document).querySelectorAll("[data-caption-title]"))
      el.title = t(el.dataset.captionTitle);
    document.documentElement.lang = lang;
  }

  function setLang(l) {
    lang = l === "en" ? "en" : "cs";
    try { localStorage.setItem(kLangKey, lang); } catch (e) { /* no storage */ }
    applyCaptions();
    for (const f of langListeners) f(lang);
  }

  function onLang(f) { langListeners.push(f); }

  // Another page of the same manager (a tab, or the dialog frame of a desk
  // page) switched the language.
  window.addEventListener("storage", (e) => {
    if (e.key !== kLangKey) return;
    lang = e.newValue === "en" ? "en" : "cs";
    applyCaptions();
    for (const f of langListeners) f(lang);
  });

  // The language switch button shows the other language's code.
  function bindLangButton(button) {
    const show = () => { button.textContent = lang === "cs" ? "EN" : "CZ"; };
    show();
    button.addEventListener("click", () => { setLang(lang === "cs" ? "en" : "cs"); show(); });
    onLang(show);
  }

  async function loadCaptions(root) {
    try {
      const r = await fetch(root + "captions", {cache: "no-cache"});
      if (r.ok) captions = await r.json();
    } catch (e) { /* the keys stay visible */ }
    applyCaptions();
  }

  // Polls the manager's health; when its loop has stopped, a red banner with
  // the time and the failure tells the operator to restart the manager.
  function watchHealth(root, banner) {
    let last = null;
    const show = () => {
      if (!last || last.loop !== "stopped") { banner.hidden = true; return; }
      const when = typeof last.failed_at === "number"
        ? new Date(last.failed_at * 1000).toLocaleString(lang === "cs" ? "cs-CZ" : "en-GB") : "";
      banner.textContent = t("loop_stopped") + (when ? " " + when : "") +
        (last.failure ? ": " + last.failure : "") + ". " + t("restart_manager");
      banner.hidden = false;
    };
    const poll = async () => {
      try {
        const r = await fetch(root + "health", {cache: "no-store"});
        if (r.ok) last = await r.json();
      } catch (e) { /* an unreachable manager is shown by the stream state */ }
      show();
      setTimeout(poll, 3000);
    };
    onLang(show);
    poll();
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  return {t, num, message, localNumbers, applyCaptions, setLang, onLang, bindLangButton,
          loadCaptions, watchHealth, el, get lang() { return lang; }};
})();
