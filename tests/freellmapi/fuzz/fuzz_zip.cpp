// Any archive bytes: unpacking either fails with a text or leaves everything it made
// inside the folder (no link leads out of it).

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "freellmapi/archive.hpp"

namespace fs = std::filesystem;

// Writes the input to a file, unpacks it into an emptied folder, then walks the result and aborts
// when a symbolic link resolves outside that folder or when a failure carries no text. The scratch
// folder is made once per process and reused by later runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path scratch = [] {
        std::string tmpl = (fs::temp_directory_path() / "freellmapi-fuzz-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        return fs::path(tmpl);
    }();
    fs::path archive = scratch / "in.zip";
    fs::path folder = scratch / "out";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directory(folder);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto r = qlr::freellmapi::unpack_zip(archive, folder);
    if (r) {
        fs::path root = fs::canonical(folder);
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink()) continue;
            // Follows links but accepts a target that does not exist. The root is canonical too,
            // so the paths are comparable.
            fs::path real = fs::weakly_canonical(it->path(), ec);
            if (ec) std::abort();
            auto rel = real.lexically_relative(root);
            // A link to the folder itself gives "." and passes.
            if (rel.empty() || *rel.begin() == "..") std::abort();
        }
    } else if (r.error().text.empty()) {
        std::abort();
    }
    fs::remove_all(folder, ec);
    return 0;
}
