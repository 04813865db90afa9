// JSON texts nested to a chosen depth, for the readers' depth bound. Built as text:
// building such a value with the library and writing it out would recurse.
#pragma once

#include <cstddef>
#include <string>

namespace kv::test {

// `depth` arrays, one inside the other: "[[[]]]" for 3.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `depth` objects (at least one), each the member "a" of the one around it:
// {"a":{"a":{}}} for 3.
inline std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
    return text + "{}" + std::string(depth - 1, '}');
}

}  // namespace kv::test
