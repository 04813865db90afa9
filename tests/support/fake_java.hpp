// A Java runtime for tests: a ZIP archive whose one top folder holds the kv-fake-java
// program as "bin/java" (see fake_java_main.cpp for what it does when started).
#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

std::filesystem::path fake_java_program();

// The archive's bytes: "jdk-fake/bin/java" (mode 0755) and "jdk-fake/release".
std::string fake_java_zip();

}  // namespace kv::test
