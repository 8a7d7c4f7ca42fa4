// The GTK shell's own defaults that need no display: zoom steps, spelling languages, download
// names, the load-failure page and the GPU check behind the engine's painting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/shell/gtk/downloads.h"
#include "src/shell/gtk/engine_settings.h"
#include "src/shell/gtk/load_failure.h"
#include "src/shell/gtk/spelling.h"
#include "src/shell/gtk/zoom.h"

namespace brevanto::shell::gtk {
namespace {

TEST(Zoom, StepsThroughTheBrowserLevelsAndStopsAtTheEnds) {
  struct Case {
    double from;
    ZoomStep step;
    double to;
  };
  // A listed level moves to its neighbour, and a value between two levels to the nearest one in
  // the direction of the step: 1.17 goes in to 1.25 and out to 1.1. At the ends 5.0 and 0.25 stay
  // put, and 9.0, above the range, steps out to 5.0.
  constexpr Case kCases[] = {
      {1.0, ZoomStep::In, 1.1},    {1.1, ZoomStep::In, 1.25},  {1.0, ZoomStep::Out, 0.9},
      {0.9, ZoomStep::Out, 0.8},   {5.0, ZoomStep::In, 5.0},   {0.25, ZoomStep::Out, 0.25},
      {1.17, ZoomStep::In, 1.25},  {1.17, ZoomStep::Out, 1.1}, {1.0004, ZoomStep::In, 1.1},
      {2.5, ZoomStep::Reset, 1.0}, {9.0, ZoomStep::Out, 5.0},
  };
  for (const auto& c : kCases) {
    EXPECT_DOUBLE_EQ(next_zoom_level(c.from, c.step), c.to) << c.from;
  }
}

TEST(Spelling, LanguagesFromTheLocaleNamesInOrderWithoutEncodingOrRepeats) {
  // The first three names all become "de_CH" once cut at the first "." or "@", and only the first
  // is kept. "C.UTF-8" is cut to "C" before the comparison, so it is left out too.
  const char* names[] = {"de_CH.UTF-8@euro", "de_CH.UTF-8", "de_CH", "de",
                         "C.UTF-8",          "C",           "POSIX", nullptr};
  EXPECT_EQ(spelling_languages(names), (std::vector<std::string>{"de_CH", "de"}));
  // An empty result is what makes enable_spelling() fall back to en_US.
  const char* bare[] = {"C", nullptr};
  EXPECT_TRUE(spelling_languages(bare).empty());
}

TEST(EngineSettings, AGpuIsARenderNodeInTheDriFolder) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("brevanto-dri-" + std::to_string(::getpid()));
  // A folder left by an earlier process with the same id would spoil the check for a missing one.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(has_render_node(folder.c_str()));  // no folder: no DRM devices at all
  std::filesystem::create_directories(folder / "by-path");
  std::ofstream(folder / "card0") << "";
  EXPECT_FALSE(has_render_node(folder.c_str()));  // a display device alone draws nothing
  std::ofstream(folder / "renderD128") << "";
  EXPECT_TRUE(has_render_node(folder.c_str()));
  std::filesystem::remove_all(folder);
}

TEST(Downloads, NamesAreSafeAndNeverTakeAnExistingFile) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("brevanto-downloads-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const char* taken : {"report.pdf", "report (1).pdf", "notes", "archive.tar.gz"}) {
    std::ofstream(folder / taken) << "x";
  }
  struct Case {
    const char* suggested;
    const char* expected;
  };
  // With "report.pdf" and "report (1).pdf" taken, the first free number is 2. The number goes
  // before the last extension only, hence "archive.tar (1).gz". Folders in the suggestion are
  // dropped, and a name with nothing usable left becomes "download".
  constexpr Case kCases[] = {
      {"report.pdf", "report (2).pdf"},
      {"notes", "notes (1)"},
      {"../../etc/passwd", "passwd"},
      {"", "download"},
      {"..", "download"},
      {"new.txt", "new.txt"},
      {".profile", ".profile"},
      {"archive.tar.gz", "archive.tar (1).gz"},
  };
  // Two cases expect "download", so the call must only choose a path: if it created the file, the
  // second would get a number.
  for (const auto& c : kCases) {
    EXPECT_EQ(free_download_path(folder, c.suggested), folder / c.expected) << c.suggested;
  }
  std::filesystem::remove_all(folder);
}

TEST(LoadFailure, PageSaysWhatHappenedAndEscapesWhatComesFromOutside) {
  GError* refused = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                                        "Could not connect: <Connection refused>");
  const std::string page = load_failure_page("https://mail.example.com/mail/INBOX?a='b'", refused);
  g_error_free(refused);
  EXPECT_NE(page.find("mail.example.com refused to connect"), std::string::npos);
  EXPECT_NE(page.find(">Retry</button>"), std::string::npos);
  EXPECT_NE(page.find("&lt;Connection refused&gt;"), std::string::npos);
  // The escaped form alone would not be enough: the raw text must not appear anywhere else in the
  // page.
  EXPECT_EQ(page.find("<Connection"), std::string::npos);
  EXPECT_EQ(page.find("'b'"), std::string::npos);  // the address is an escaped script string

  // A failed name lookup is reported as being offline, not as a refusal by the host.
  GError* offline = g_error_new_literal(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                                        "Error resolving \"mail.example.com\"");
  EXPECT_NE(load_failure_page("https://mail.example.com/", offline).find("seems to be offline"),
            std::string::npos);
  g_error_free(offline);
}

TEST(LoadFailure, RetriesWaitLongerEachTimeUpToAMinute) {
  // The delay doubles from one second: attempt 5 waits 32000 ms, and attempt 6 would wait 64000
  // but is capped at 60000.
  const std::vector<guint> expected{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (unsigned attempt = 0; attempt < expected.size(); ++attempt) {
    EXPECT_EQ(retry_delay_ms(attempt), expected[attempt]) << attempt;
  }
  // Doubling 1000 times would overflow any integer type, so the cap has to hold for large attempt
  // numbers as well.
  EXPECT_EQ(retry_delay_ms(1000), 60000u);
}

}  // namespace
}  // namespace brevanto::shell::gtk
