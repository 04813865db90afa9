// Where the shell's local scheme takes the page from: the request path resolved with
// the page's fallbacks, and the script hashes an HTML response adds to its policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

struct PageFile {
    std::string path;   // the file that answered, e.g. "/index.html"
    std::string bytes;
};

std::optional<PageFile> serve_page(std::string_view request_path);

std::vector<std::string_view> page_script_hashes(std::string_view path);

}  // namespace kv::shell
