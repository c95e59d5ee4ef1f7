// The theme the user chose (the page keeps it under "theme"), on the root
// before the page is first drawn: read later, the first frame would show the
// system's colours. A plain script in the head, as the page's policy allows
// no inline one.
(function () {
  try {
    var t = window.localStorage.getItem("theme");
    if (t === "light" || t === "dark") document.documentElement.setAttribute("data-theme", t);
  } catch (e) { /* storage off: the system's theme */ }
})();
