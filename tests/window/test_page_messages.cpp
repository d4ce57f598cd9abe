// The window's work that is no web-view call, shared by the GTK and the
// WebView2 window: addresses, page file names, page calls and their answers,
// drag regions, and the ordered queue of call-outs and how they are joined.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/callouts.h"
#include "window/page_messages.h"

using namespace quelvar::platform;
using Json = nlohmann::ordered_json;

TEST(PageAddress, EscapesAllButUnreservedBytesAndSlashes) {
  struct Case {
    std::string path, address;
  } cases[] = {
      {"index.html", "https://quelvar.example/index.html"}, {"img/a b.png", "https://quelvar.example/img/a%20b.png"},
      {"ñ.html", "https://quelvar.example/%C3%B1.html"},    {"a~b-c_d.e", "https://quelvar.example/a~b-c_d.e"},
      {"q?x#y%", "https://quelvar.example/q%3Fx%23y%25"},   {"", "https://quelvar.example/"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_address("https://quelvar.example/", c.path), c.address) << c.path;
}

TEST(PageAddress, OnlyThePageItselfWithAnyFragmentIsThePage) {
  const std::string page = "https://quelvar.example/index.html";
  struct Case {
    std::string uri;
    bool is_page;
  } cases[] = {
      {page, true},
      {page + "#ajustes", true},
      {page + "?x=1", false},
      {page + "/", false},
      {"https://quelvar.example/style.css", false},
      {"https://quelvar.example.net/index.html", false},
      {"http://quelvar.example/index.html", false},
      {"https://evil.example/#https://quelvar.example/index.html", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri, page), c.is_page) << c.uri;
  EXPECT_FALSE(is_page_uri("", ""));
}

TEST(PageFileName, UnescapesAndRefusesWhatWouldLeaveThePageFiles) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  } cases[] = {
      {"/index.html", "index.html"},
      {"/img/%65mblem.svg", "img/emblem.svg"},
      {"/img/a%20b.PNG", "img/a b.PNG"},
      {"/%C3%B1.txt", "ñ.txt"},
      {"", std::nullopt},
      {"index.html", std::nullopt},
      {"/", std::nullopt},
      {"/img/", std::nullopt},
      {"//index.html", std::nullopt},
      {"/./index.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/img/../../secret.txt", std::nullopt},
      {"/..%2Fsecret.txt", std::nullopt},
      {"/%2E%2E/secret.txt", std::nullopt},
      {"/index.html%00.png", std::nullopt},
      {"/%zz", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%", std::nullopt},
      // Separators and drives of Windows, plain or escaped.
      {"/..\\secret.txt", std::nullopt},
      {"/..%5Csecret.txt", std::nullopt},
      {"/C:/Windows/win.ini", std::nullopt},
      {"/C%3A/Windows/win.ini", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(page_file_name(c.path), c.name) << c.path;
}

TEST(PageFileName, TypesFollowTheExtensionInAnyCase) {
  struct Case {
    std::string name, type;
  } cases[] = {
      {"index.html", "text/html"},
      {"a/B.HTM", "text/html"},
      {"style.css", "text/css"},
      {"app.js", "text/javascript"},
      {"x.mjs", "text/javascript"},
      {"img/e.svg", "image/svg+xml"},
      {"v/intro.webm", "video/webm"},
      {"f.woff2", "font/woff2"},
      {"a.PNG", "image/png"},
      {"noext", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
      {"x.exe", "application/octet-stream"},
      {".html.bak", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_STREQ(page_mime_type(c.name), c.type.c_str()) << c.name;
}

TEST(PageCall, ReadsOperationArgumentsAndId) {
  auto call = parse_page_call(R"({"op": "echo", "args": [1, "dos", {"tres": null}], "id": 7})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->operation, "echo");
  EXPECT_EQ(call->args, Json::parse(R"([1, "dos", {"tres": null}])"));
  EXPECT_EQ(call->id, 7u);

  call = parse_page_call(R"({"op": "init_launcher"})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->args, Json::array());
  EXPECT_FALSE(call->id.has_value());

  const std::string refused[] = {
      "",
      "not json",
      "[]",
      "\"echo\"",
      "{}",
      R"({"op": 3})",
      R"({"op": null})",
      R"({"args": []})",
      R"({"op": "x", "args": {}})",
      R"({"op": "x", "args": "a"})",
      R"({"op": "x", "id": -1})",
      R"({"op": "x", "id": 1.5})",
      R"({"op": "x", "id": "1"})",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_page_call(text).has_value()) << text;
}

TEST(PageCall, ServedThroughTheTableWithFailuresAsMessages) {
  const PageDispatcher dispatch = [](const std::string& op, const Json& args) -> Json {
    if (op == "echo") return args;
    if (op == "fail") throw std::runtime_error(args.at(0).get<std::string>());
    if (op == "odd") throw 42;
    if (op == "bad_utf8")
      return std::string(
          "a\xff"
          "b");
    throw std::runtime_error("Operación desconocida: " + op);
  };
  struct Case {
    std::string op;
    Json args;
    PageAnswer answer;
  } cases[] = {
      {"echo", Json::parse(R"([1, "ñ'\\\n"])"), {true, R"([1,"ñ'\\\n"])"}},
      {"fail", Json::array({"No se pudo leer KVSpec.cfg"}), {false, "No se pudo leer KVSpec.cfg"}},
      {"odd", Json::array(), {false, "Error desconocido en odd"}},
      {"nope", Json::array(), {false, "Operación desconocida: nope"}},
      {"bad_utf8",
       Json::array(),
       {true,
        "\"a\xEF\xBF\xBD"
        "b\""}},
  };
  for (const auto& c : cases) {
    const PageAnswer got = serve_page_call(dispatch, {c.op, c.args, 1});
    EXPECT_EQ(got.ok, c.answer.ok) << c.op;
    EXPECT_EQ(got.text, c.answer.text) << c.op;
  }
}

TEST(PageCall, AnswerScriptsAreJavaScriptLiterals) {
  struct Case {
    std::uint64_t id;
    PageAnswer answer;
    std::string script;
  } cases[] = {
      {7, {true, R"({"a":[1,null]})"}, R"(answer(7, true, {"a":[1,null]}))"},
      {0, {true, "null"}, "answer(0, true, null)"},
      {18446744073709551615u, {true, "true"}, "answer(18446744073709551615, true, true)"},
      {3, {false, "it's \"quoted\"\n\\ </script>"}, R"(answer(3, false, "it's \"quoted\"\n\\ </script>"))"},
      {4, {false, "ñ"}, "answer(4, false, \"ñ\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_answer_script("answer", c.id, c.answer), c.script);
  EXPECT_EQ(callout_statement("addLog('x') // trailing"), "addLog('x') // trailing\n;void 0");
}

TEST(Callouts, OnlyCodesThatAlwaysParseAndDeclareNothingAreJoinable) {
  struct Case {
    std::string code;
    bool joinable;
  } cases[] = {
      {"addLog('Descargando data/a b.pak', 'info')", true},
      {"setProgress(42.5, 'x', '1.2 MB/s')", true},
      {"document.getElementById('btn-play').disabled = false", true},
      {"hideProgress();", true},
      {"addLog('x') // trailing", true},
      {"addLog('x') /* note */ ;  ", true},
      {"\n f(\n1,\r\n -2\n)\n", true},
      {R"(__quelvarAnswer(7, true, {"a":[1,null,-2.5e+3,true],"b":"\u00f1\n","":{}}))", true},
      {"__quelvarAnswer(3, false, \"it's \\\"q\\\" \\\\ </script>\")", true},
      {"f('ñ \xE2\x80\xA8 \\' \\0 \\u2028')", true},  // U+2028 is allowed inside strings
      {"a.b.c(1)(2).d = {k: [0, 'v']}", true},
      {"x = 1", true},
      {"callouts.push(0)", true},
      // No statement of the launcher's looks like these: each runs alone.
      {"", false},
      {"addLog('x'", false},
      {"addLog('x)", false},
      {"addLog('a\nb')", false},
      {"f(,)", false},
      {"f(1,)", false},
      {"f(x)", false},
      {"a(); b()", false},
      {"f(1);;", false},
      {"let x = 1", false},
      {"const y = f()", false},
      {"var z = 1", false},
      {"function g() {}", false},
      {"class C {}", false},
      {"if (x) f()", false},
      {"new Foo(1)", false},
      {"f() = 1", false},
      {"f(/x'/)", false},
      {"f(1) /* open", false},
      {"f(1) // a\xE2\x80\xA8 b()", false},  // JavaScript ends the comment at U+2028
      {"f('\\x41')", false},
      {"f('\\01')", false},
      {"f(01)", false},
      {"f(1.)", false},
      {"f(.5)", false},
      {"f(1e)", false},
      {"f(1.5.x)", false},
      {"f('\xFF')", false},
      {"f('\xED\xA0\x80')", false},  // a surrogate
      {std::string("f('\0')", 6), false},
      {"f(" + std::string(100, '[') + std::string(100, ']') + ")", false},
      {"f(" + std::string(10, '[') + std::string(10, ']') + ")", true},
  };
  for (const auto& c : cases) EXPECT_EQ(joinable_callout(c.code), c.joinable) << c.code;
}

TEST(Callouts, EveryCalloutOfTheBridgeIsJoinable) {
  namespace bridge = quelvar::bridge;
  for (const std::string text : {"", "plain", "it's \"quoted\" \\ back\\slash", "two\nlines\r\n",
                                 "ñ € \xE2\x80\xA8 // not a comment", "</script><!-- -->", "${x} `y`"}) {
    for (const std::string& code : {bridge::log_script(text, "error"), bridge::status_script(text),
                                    bridge::progress_script(12.34, text, text), bridge::versions_script(text, text)})
      EXPECT_TRUE(joinable_callout(code)) << code;
  }
  for (const std::string& code : {bridge::hide_progress_script(), bridge::verify_progress_script(3, 7),
                                  bridge::verify_progress_script(0, 0), bridge::enable_play_script()})
    EXPECT_TRUE(joinable_callout(code)) << code;
  for (const PageAnswer& answer : {PageAnswer{true, R"({"a":[1,-2.5,null],"b":"x\u2028"})"},
                                   PageAnswer{false, "No se pudo leer 'KVSpec.cfg'\n\\"}})
    EXPECT_TRUE(joinable_callout(page_answer_script("__quelvarAnswer", 18446744073709551615u, answer)));
}

TEST(Callouts, RunsOfJoinableCodesBecomeOneScriptAndTheRestRunAlone) {
  EXPECT_TRUE(callout_scripts({}).empty());
  // Each code its own statement in its own try, a newline after it for a
  // trailing comment, and void 0 last.
  EXPECT_EQ(callout_scripts({"a(1)", "b(2) // c"}),
            (std::vector<std::string>{"try{\na(1)\n}catch(e){}\ntry{\nb(2) // c\n}catch(e){}\nvoid 0"}));
  EXPECT_EQ(callout_scripts({"a(1)", "b(", "c(3)", "d(4)", "if (x) e()", "f(6)", "g("}),
            (std::vector<std::string>{
                "try{\na(1)\n}catch(e){}\nvoid 0",
                "b(\n;void 0",
                "try{\nc(3)\n}catch(e){}\ntry{\nd(4)\n}catch(e){}\nvoid 0",
                "if (x) e()\n;void 0",
                "try{\nf(6)\n}catch(e){}\nvoid 0",
                "g(\n;void 0",
            }));
}

TEST(Callouts, AnswersAndWindowActionsKeepTheirPlaceAmongTheRunsOfCallouts) {
  struct Item {
    std::string code;
    std::string action;  // empty: a call-out
  };
  std::vector<Item> items = {{"a(1)", ""}, {"b(2)", ""},  {"", "answer 7"}, {"c(", ""},
                             {"d(4)", ""}, {"", "close"}, {"e(5)", ""}};
  std::vector<std::string> seen;
  run_in_order(
      items, [](Item& i) { return i.action.empty() ? &i.code : nullptr; },
      [&](const std::string& script) { seen.push_back(script); }, [&](Item& i) { seen.push_back(i.action); });
  EXPECT_EQ(seen, (std::vector<std::string>{"try{\na(1)\n}catch(e){}\ntry{\nb(2)\n}catch(e){}\nvoid 0", "answer 7",
                                            "c(\n;void 0", "try{\nd(4)\n}catch(e){}\nvoid 0", "close",
                                            "try{\ne(5)\n}catch(e){}\nvoid 0"}));
}

TEST(DragRegions, ReadFromThePageWithBrokenEntriesSkipped) {
  const auto regions = parse_drag_regions(
      R"([{"x": 0, "y": 0, "width": 960, "height": 40}, {"x": 10, "y": 50, "width": 0, "height": 9},
          {"x": 1, "y": 1, "width": "9", "height": 9}, 5, null, {"x": 900, "y": 40, "width": 60, "height": 20}])");
  ASSERT_EQ(regions.size(), 2u);
  struct Case {
    double x, y;
    bool inside;
  } cases[] = {
      {0, 0, true},      {959.9, 39.9, true}, {960, 10, false}, {10, 40, false},
      {-0.1, 10, false}, {900, 40, true},     {959, 59, true},  {899, 50, false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_drag_region(regions, c.x, c.y), c.inside) << c.x << "," << c.y;
  for (const std::string text : {"", "{}", "[", "\"[]\"", "[[0,0,10,10]]"})
    EXPECT_TRUE(parse_drag_regions(text).empty()) << text;
}

TEST(OrderedQueue, KeepsEachThreadsOrderAndWakesOnlyWhenEmpty) {
  OrderedQueue<std::string> queue;
  EXPECT_TRUE(queue.push("a"));
  EXPECT_FALSE(queue.push("b"));
  EXPECT_EQ(queue.take_all(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_TRUE(queue.push("c"));

  // Four threads push at once while the "window thread" drains.
  constexpr int THREADS = 4, EACH = 2000;
  queue.take_all();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&queue, &done, t] {
      for (int i = 0; i < EACH; ++i) queue.push(std::to_string(t) + ":" + std::to_string(i));
      ++done;
    });
  std::map<int, int> next;
  int seen = 0;
  for (bool finished = false; !finished;) {
    // Every push of a thread that counted itself done is in the queue by now.
    finished = done == THREADS;
    for (const std::string& s : queue.take_all()) {
      const int t = std::stoi(s.substr(0, s.find(':')));
      const int i = std::stoi(s.substr(s.find(':') + 1));
      ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
      ++next[t];
      ++seen;
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seen, THREADS * EACH);

  queue.close();
  EXPECT_FALSE(queue.push("after close"));
  EXPECT_TRUE(queue.take_all().empty());
}
