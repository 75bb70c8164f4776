// The loopback OpenAI-compatible fake as a process of its own, for tests that drive the
// real program: prints its base address (with "/v1") on one line, then serves until its
// standard input closes. `hold` keeps every stream open after its first piece.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fakes/openai_fake.hpp"

using qlr::testing::FakeOpenAi;

int main(int argc, char** argv) {
    const bool hold = argc > 1 && std::strcmp(argv[1], "hold") == 0;
    FakeOpenAi fake("/v1");
    std::string hangul = FakeOpenAi::sse(FakeOpenAi::delta("한글"));
    auto cut = hangul.find("\xED\x95\x9C") + 1;  // inside the first syllable
    FakeOpenAi::Chat c = hold ? FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("먼저"))})
                              : FakeOpenAi::streamed({FakeOpenAi::sse(FakeOpenAi::delta("", "생각 중")),
                                                      FakeOpenAi::sse(FakeOpenAi::delta("답: ")), hangul.substr(0, cut),
                                                      hangul.substr(cut), "data: [DONE]\n\n"});
    c.gap = std::chrono::milliseconds(20);
    c.hold_open = hold;
    fake.set_chat(c);
    std::cout << fake.start() << "/v1" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
