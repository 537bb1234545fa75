// What the shell puts into its web views itself: the page script injected
// into every page, the boot page shown while the manager does not answer,
// and the rules that turn document titles into shell events. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dunra::gui {

// The name of the page message channel the page script posts to.
inline constexpr std::string_view kMessageChannel = "dunra";
// The message by which the page script reports a page with a "content" element.
inline constexpr std::string_view kLoadedMessage = "loaded";

// Injected into the main frame of every page before the page's own scripts:
// cancels every context menu and posts "loaded" once the DOM is parsed if the
// document has an element with id "content". `post_function` is the web
// view's JavaScript function that posts a message to the shell (it differs
// between web view back ends); it is called with the message as argument.
std::string page_script(std::string_view post_function);

// The self-contained boot page: the pulsing logo on the plant's blue.
const std::string& boot_page();

// The main page's title "orders/ID" (split at the first "/", the head exactly
// "orders", a non-empty rest) gives the order id; any other title nothing.
std::optional<std::string> order_id_from_title(std::string_view title);

// Whether the dialog page's title reports the page is done: exactly "0" to
// "4", and not the id of the order shown (an order may be called "1").
bool is_dialog_result_title(std::string_view title, std::string_view shown_id);

}  // namespace dunra::gui
