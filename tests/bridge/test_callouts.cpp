/*
 * Pins down the JavaScript call texts that the bridge hands to the page. The script builders are
 * compared with literal strings, then run again under a locale with a decimal comma. Page is
 * driven against a recording window, and parse_script_call has to turn the builders' output back
 * into the same arguments.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "bridge/callouts.h"
#include "bridge/page.h"
#include "bridge/script_call.h"
#include "support/recording_window.h"

using namespace quelvar::bridge;

// In the \' case the backslash is doubled first and the quote escaped after it, giving \\\'. In
// the other order the backslash added for the quote would itself be doubled, and the quote would
// end the JavaScript string early.
TEST(Quoting, EscapesBackslashFirstThenQuotesAndLineEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"it's", "it\\'s"},
      {"a\\b", "a\\\\b"},
      {"\\'", "\\\\\\'"},  // backslash directly before a quote
      {"a\r\nb", "a\\r\\nb"},
      {"ñandú ✓ ⟳", "ñandú ✓ ⟳"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_quote(c.in), c.out) << c.in;
}

// A line feed becomes a space in a log text but stays as an escaped \n in a status text. With 0 of
// 0 files the percentage is 0.0 rather than the result of a division by zero.
TEST(CallOuts, ScriptTextsAreExact) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {log_script("it's \\ here\nnext"), "addLog('it\\'s \\\\ here next', 'info')"},
      {log_script("a\rb", "warn"), "addLog('a\\rb', 'warn')"},
      {log_script("", "info"), "addLog('', 'info')"},
      {status_script("two\nlines", "working"), "setStatus('two\\nlines', 'working')"},
      {status_script("✓ Todos los archivos están al día"),
       "setStatus('✓ Todos los archivos están al día', 'ok')"},
      {progress_script(100), "setProgress(100.0, '', '')"},
      {progress_script(0), "setProgress(0.0, '', '')"},
      {progress_script(33.36, "10/100 archivos  5.0 MB/s", ""),
       "setProgress(33.4, '10/100 archivos  5.0 MB/s', '')"},
      {hide_progress_script(), "hideProgress()"},
      {verify_progress_script(1, 3), "setVerifyProgress(1, 3, 33.3)"},
      {verify_progress_script(0, 0), "setVerifyProgress(0, 0, 0.0)"},
      {verify_progress_script(120, 120), "setVerifyProgress(120, 120, 100.0)"},
      {versions_script("1.07", "—"), "setVersions('1.07', '—')"},
      {enable_play_script(), "document.getElementById('btn-play').disabled = false"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CallOuts, NumbersIgnoreTheProcessLocale) {
  // GTK adopts the user's locale; a decimal comma would break the script.
  const char* chosen = nullptr;
  for (const char* name : {"es_ES.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"})
    if ((chosen = std::setlocale(LC_ALL, name)) != nullptr) break;
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  // 12.25 is exact in binary, so it is a true tie and rounds to the even digit: 12.2, not 12.3.
  EXPECT_EQ(progress_script(12.25, "x"), "setProgress(12.2, 'x', '')");
  EXPECT_EQ(verify_progress_script(1, 3), "setVerifyProgress(1, 3, 33.3)");
  // The locale belongs to the whole process, so later tests would inherit it.
  std::setlocale(LC_ALL, "C");
}

TEST(Page, DoesNothingWithoutAWindowAndSwallowsFailuresAfterDestroy) {
  Page page;
  page.log("before the window");  // must not crash or throw
  quelvar::testing::RecordingWindow window;
  page.set_window(&window);
  page.log("shown", "success");
  page.enable_play();
  window.close();
  EXPECT_NO_THROW(page.set_status("after destroy", "error"));
  // Only the two calls made between set_window and close are recorded: the early message is
  // dropped, not queued for the window.
  EXPECT_EQ(window.scripts(),
            (std::vector<std::string>{"addLog('shown', 'success')", enable_play_script()}));
}

TEST(ScriptCall, ReadsBackWhatTheCallOutsWrite) {
  auto call = parse_script_call(log_script("it's a \\ b, c", "warn"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->function, "addLog");
  // The comma inside the quotes does not split the argument.
  EXPECT_EQ(call->args, (std::vector<std::string>{"it's a \\ b, c", "warn"}));
  auto progress = parse_script_call(progress_script(50, "1/2 archivos  ", ""));
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->args, (std::vector<std::string>{"50.0", "1/2 archivos  ", ""}));
  // This script is a property assignment, not a call, yet the parser reports it under a function
  // name of its own.
  EXPECT_EQ(parse_script_call(enable_play_script())->function, "enablePlay");
  EXPECT_FALSE(parse_script_call("garbage"));
}
