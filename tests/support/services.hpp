#pragma once
// The test build's endpoint overrides, which point the outside services at loopback fakes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/scripted_server.hpp"
#include "support/files.hpp"

namespace qlr::test {

// The override file of the test build (QUILLORA_ENDPOINTS), in a folder of its own that goes
// with it. The program reads it once, at the first address a command asks for, so it must
// be in place before the first test.
class Endpoints {
public:
    explicit Endpoints(const nlohmann::json& table) {
        put_file(file(), table.dump());
        ::setenv("QUILLORA_ENDPOINTS", file().c_str(), 1);
    }
    std::filesystem::path file() const { return dir_ / "endpoints.json"; }

private:
    TempDir dir_;
};

// One scripted loopback fake that stands in for every named service.
class ScriptedServicesEnv : public ::testing::Environment {
public:
    explicit ScriptedServicesEnv(std::vector<std::string> names, testing::ScriptedServer** out)
        : names_(std::move(names)), out_(out) {}
    void SetUp() override {
        server_ = std::make_unique<testing::ScriptedServer>();
        const std::string base = server_->start();
        nlohmann::json table = nlohmann::json::object();
        for (const auto& name : names_) table[name] = base;
        endpoints_ = std::make_unique<Endpoints>(table);
        *out_ = server_.get();
    }
    void TearDown() override {
        *out_ = nullptr;
        server_.reset();
        endpoints_.reset();
    }

private:
    std::vector<std::string> names_;
    testing::ScriptedServer** out_;
    std::unique_ptr<testing::ScriptedServer> server_;
    std::unique_ptr<Endpoints> endpoints_;
};

}  // namespace qlr::test
