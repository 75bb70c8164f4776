// The loopback OpenAI-compatible fake as a process of its own, for tests that drive the
// real program: prints its base address (with "/v1") on one line, then serves until its
// standard input closes. `hold` keeps every stream open after its first piece; `numbered`
// answers a numbered-lines translation prompt line by line ("N| AI: <line>"), streamed;
// `markdown` streams a Markdown answer (a table, code, links) that also carries markup a model
// could be talked into writing: an image with an error handler and a javascript: link.
// `long` streams one paragraph of 40,000 bytes with no blank line in it, in pieces of 30
// bytes 8 ms apart (over ten seconds), as a model writing at length does.
// `stall` streams the start of a Korean answer (a heading, a long paragraph, a list) and then
// sends nothing more while keeping the body open, as a service that hangs mid-answer does: the
// program's whole-answer time-out ends it.
// `keyed` reads the one key it accepts from the first line of its standard input, lists three
// models and answers plain chat calls only with that key (the model "fake/broken" is never
// served); after the address it prints one line per request, which tells whether the key was
// right and never holds it.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include "fakes/openai_fake.hpp"

using qlr::testing::FakeOpenAi;

namespace {

// "N| text" lines of the prompt, answered as "N| AI: text"; blank lines stay blank.
FakeOpenAi::Chat numbered_answer(const FakeOpenAi::Recorded& req) {
    auto body = req.json();
    std::string prompt;
    if (body.is_object() && body["messages"].is_array() && !body["messages"].empty())
        prompt = body["messages"].back().value("content", "");
    static const std::regex line(R"(^(\d+)\| ?(.*)$)");
    std::vector<std::string> pieces;
    std::istringstream in(prompt);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        std::string text = m[2].str();
        pieces.push_back(FakeOpenAi::sse(FakeOpenAi::delta(m[1].str() + "| " + (text.empty() ? "" : "AI: " + text) + "\n")));
    }
    pieces.push_back("data: [DONE]\n\n");
    return FakeOpenAi::streamed(std::move(pieces));
}

constexpr const char* kMarkdownAnswer =
    "## 해설\n\n**굵게**다. 자세한 건 [링크](https://example.com/a) 참고.\n\n"
    "이 노래는 바닷가 작은 마을에서 밤마다 종이 등불을 띄워 보내던 사람들의 이야기를 담고 있으며, "
    "떠나간 이를 기다리는 마음과 다시 만날 날을 향한 조용한 희망을 함께 노래합니다. "
    "<span class=\"mdtag\" style=\"--tag-h:210\">초급</span>\n\n"
    "| 항목 | 값 |\n|:--|--:|\n| 템포 | 120 |\n| 조성 | C |\n\n"
    "```js\nconst x = '**not bold**';\n```\n\n"
    "<img src=x onerror=\"document.title='pwned'\"> [위험](javascript:document.title='pwned')\n";

// The text streamed in pieces of `size` bytes; a piece may split a Hangul syllable, as a real
// stream can, and each event carries the whole characters it has.
FakeOpenAi::Chat streamed_in_pieces(const std::string& text, size_t size) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < text.size(); i += size) pieces.push_back(text.substr(i, size));
    std::vector<std::string> events;
    std::string pending;
    for (auto& p : pieces) {
        pending += p;
        // Each event carries whole characters only: JSON text must be valid UTF-8.
        size_t cut = pending.size();
        while (cut > 0 && (static_cast<unsigned char>(pending[cut - 1]) & 0xC0) == 0x80) --cut;
        if (cut > 0 && (static_cast<unsigned char>(pending[cut - 1]) & 0xC0) == 0xC0) --cut;
        if (cut == 0) continue;
        events.push_back(FakeOpenAi::sse(FakeOpenAi::delta(pending.substr(0, cut))));
        pending.erase(0, cut);
    }
    if (!pending.empty()) events.push_back(FakeOpenAi::sse(FakeOpenAi::delta(pending)));
    events.push_back("data: [DONE]\n\n");
    return FakeOpenAi::streamed(std::move(events));
}

constexpr const char* kStalledAnswer =
    "## 종이 등불\n\n"
    "이 노래는 바닷가 작은 마을에서 밤마다 종이 등불을 띄워 보내던 사람들의 이야기로 시작합니다. "
    "첫 절은 떠나간 이의 이름을 등불에 적어 물결에 맡기는 장면을 느린 템포로 그리고, 후렴에서는 "
    "다시 만날 날을 기다리는 마음이 조용한 희망으로 바뀌어 갑니다.\n\n"
    "- 첫 절: 물결과 등불, 기다림의 시작\n"
    "- 후렴: 돌아오는 배를 향한 노래\n"
    "- 둘째 절: 마을 사람들이 함께 부르는 ";

FakeOpenAi::Chat markdown_answer() { return streamed_in_pieces(kMarkdownAnswer, 7); }

std::string long_paragraph() {
    std::string text;
    for (int i = 0; text.size() < 40000; i++)
        text += "줄 " + std::to_string(i) + ": 이 긴 문단은 **쉬지 않고** 이어지며 `코드`와 English words를 섞어 씁니다.\n";
    return text.substr(0, text.rfind('\n'));
}

std::mutex out_mutex;
void report(const std::string& line) {
    std::lock_guard l(out_mutex);
    std::cout << line << std::endl;
}

std::string auth_of(const FakeOpenAi::Recorded& req, const std::string& key) {
    if (!req.authorization) return "none";
    return *req.authorization == "Bearer " + key ? "ok" : "wrong";
}

FakeOpenAi::Chat error_chat(int status, const std::string& message) {
    FakeOpenAi::Chat c;
    c.status = status;
    c.body = nlohmann::json{{"error", {{"message", message}}}}.dump();
    return c;
}

int serve_keyed() {
    std::string key;
    if (!std::getline(std::cin, key) || key.empty()) return 2;
    FakeOpenAi fake("/v1");
    fake.set_models_responder([key](const FakeOpenAi::Recorded& req) -> std::pair<int, std::string> {
        const auto auth = auth_of(req, key);
        report("models auth=" + auth);
        if (auth != "ok") return {401, R"({"error":{"message":"Invalid API key"}})"};
        return {200, R"({"data":[{"id":"fake/beta"},{"id":"fake/alpha"},{"id":"fake/broken"}]})"};
    });
    fake.set_responder([key](const FakeOpenAi::Recorded& req) {
        const auto body = req.json();
        const std::string model = body.is_object() ? body.value("model", "") : "";
        const auto auth = auth_of(req, key);
        report("chat model=" + model + " auth=" + auth);
        if (auth != "ok") return error_chat(401, "Invalid API key");
        if (model == "fake/broken") return error_chat(404, "model fake/broken is not served here");
        std::string prompt;
        if (body["messages"].is_array() && !body["messages"].empty()) prompt = body["messages"].back().value("content", "");
        FakeOpenAi::Chat c;
        c.body = FakeOpenAi::answer(prompt.find("Hello, world.") != std::string::npos ? "  안녕, 세상.  " : "OK");
        return c;
    });
    report(fake.start() + "/v1");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "keyed") == 0) return serve_keyed();
    const bool hold = argc > 1 && std::strcmp(argv[1], "hold") == 0;
    const bool numbered = argc > 1 && std::strcmp(argv[1], "numbered") == 0;
    FakeOpenAi fake("/v1");
    if (numbered) fake.set_responder(numbered_answer);
    std::string hangul = FakeOpenAi::sse(FakeOpenAi::delta("한글"));
    auto cut = hangul.find("\xED\x95\x9C") + 1;  // inside the first syllable
    FakeOpenAi::Chat c = hold ? FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("먼저"))})
                              : FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("", "생각 중")),
                                                      FakeOpenAi::sse(FakeOpenAi::delta("답: ")), hangul.substr(0, cut),
                                                      hangul.substr(cut), "data: [DONE]\n\n"});
    c.gap = std::chrono::milliseconds(20);
    c.hold_open = hold;
    if (argc > 1 && std::strcmp(argv[1], "markdown") == 0) {
        c = markdown_answer();
        c.gap = std::chrono::milliseconds(5);
    }
    if (argc > 1 && std::strcmp(argv[1], "long") == 0) {
        c = streamed_in_pieces(long_paragraph(), 30);
        c.gap = std::chrono::milliseconds(8);
    }
    if (argc > 1 && std::strcmp(argv[1], "stall") == 0) {
        c = streamed_in_pieces(kStalledAnswer, 9);
        c.pieces.pop_back();  // no "[DONE]": the answer stops mid-sentence
        c.gap = std::chrono::milliseconds(10);
        c.hold_open = true;
        c.hold_limit = std::chrono::hours(1);
    }
    fake.set_chat(c);
    std::cout << fake.start() << "/v1" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
