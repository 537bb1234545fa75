#include "gui/pages.hpp"

namespace dunra::gui {

std::string page_script(std::string_view post_function) {
  // The capture phase catches menus that a page stops from bubbling; the
  // post is guarded so a page opened outside the shell does not throw.
  return R"JS((function () {
  document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);
  document.addEventListener('DOMContentLoaded', function () {
    if (!document.getElementById('content')) return;
    try { )JS" +
         std::string(post_function) +
         R"JS(('loaded'); } catch (e) {}
  });
})();
)JS";
}

const std::string& boot_page() {
  // Three silos over a base line: the plant as the operator knows it.
  static const std::string kPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title></title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; }
body { display: flex; align-items: center; justify-content: center; background: #76b6e8; }
svg { width: 4rem; height: 4rem; animation: dunrapulse 1.4s ease-in-out infinite; }
@keyframes dunrapulse {
  0% { transform: scale(1); }
  14% { transform: scale(1.5); }
  28% { transform: scale(1); }
  42% { transform: scale(1.5); }
  56% { transform: scale(1); }
  100% { transform: scale(1); }
}
</style></head>
<body><svg xmlns="http://www.w3.org/2000/svg" viewBox="-400 0 2109 2109"><path fill="#0063a6" d="M-46 300h400v1000l-200 300l-200-300zM454 300h400v1000l-200 300l-200-300zM954 300h400v1000l-200 300l-200-300zM-146 1750h1600v150h-1600z"/></svg></body></html>
)HTML";
  return kPage;
}

std::optional<std::string> order_id_from_title(std::string_view title) {
  const size_t slash = title.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (title.substr(0, slash) != "orders") return std::nullopt;
  std::string_view id = title.substr(slash + 1);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

bool is_dialog_result_title(std::string_view title, std::string_view shown_id) {
  if (title == shown_id) return false;
  return title.size() == 1 && title[0] >= '0' && title[0] <= '4';
}

}  // namespace dunra::gui
