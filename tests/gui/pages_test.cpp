/*
 * Tests how shell signals turn into GUI events: a main window title of the form "orders/<id>"
 * opens the order dialog, the message "loaded" marks the page as loaded, is_dialog_result_title
 * decides whether a dialog title is a result that closes the dialog, and the boot page must not
 * contain the quoted word content.
 */
#include "gui/pages.hpp"

#include <gtest/gtest.h>

#include "gui/shell.hpp"

namespace dunra::gui::pages_test {
namespace {

TEST(GuiPages, MainTitleToEvent) {
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> want_id;
  };
  // The head "orders/" must match exactly, case included, at the very start; everything after the
  // first slash is the id, kept even if it is blank, and an empty id gives no event.
  const Case cases[] = {
      {"order", "orders/A1", "A1"},
      {"split at the first slash", "orders/A/1", "A/1"},
      {"blank id kept", "orders/ ", " "},
      {"empty id", "orders/", std::nullopt},
      {"other head", "order/A1", std::nullopt},
      {"case of the head", "Orders/A1", std::nullopt},
      {"no slash", "orders", std::nullopt},
      {"leading blank", " orders/A1", std::nullopt},
      {"page title", "Fronta", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = event_from_main_title(c.title);
    ASSERT_EQ(e.has_value(), c.want_id.has_value());
    if (e) {
      EXPECT_EQ(e->kind, EventKind::kOpenOrderDialog);
      EXPECT_EQ(e->order_id, *c.want_id);
    }
  }
}

TEST(GuiPages, MessageToEvent) {
  struct Case {
    const char* name;
    std::string message;
    bool want_loaded;
  };
  // Only the exact lowercase word with nothing around it counts.
  const Case cases[] = {
      {"loaded", "loaded", true},
      {"letter case", "Loaded", false},
      {"trailing blank", "loaded ", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = event_from_message(c.message);
    EXPECT_EQ(e.has_value(), c.want_loaded);
    if (e) {
      EXPECT_EQ(e->kind, EventKind::kPageLoaded);
    }
  }
}

TEST(GuiPages, DialogTitleRules) {
  struct Case {
    const char* name;
    std::string title, shown_id;
    bool want_close;
  };
  // A single digit from 0 to 4 closes the dialog unless it equals the id being shown; "3" with id
  // "3" leaves the dialog open, while "2" with id "3" closes it.
  const Case cases[] = {
      {"the order's own id", "A1", "A1", false},
      {"produce", "1", "A1", true},
      {"closed without decision", "0", "A1", true},
      {"save", "4", "A1", true},
      {"digit above 4", "5", "A1", false},
      {"two digits", "10", "A1", false},
      {"word", "done", "A1", false},
      {"digit with blank", "1 ", "A1", false},
      {"empty", "", "A1", false},
      {"id is that digit", "3", "3", false},
      {"id is another digit", "2", "3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_dialog_result_title(c.title, c.shown_id), c.want_close);
  }
}

TEST(GuiPages, BootPageNeverCountsAsLoaded) {
  // Both quoting styles are checked, so the word content appears in neither form anywhere in the
  // boot page.
  EXPECT_EQ(boot_page().find("\"content\""), std::string::npos);
  EXPECT_EQ(boot_page().find("'content'"), std::string::npos);
}

}  // namespace
}  // namespace dunra::gui::pages_test
