#include "app/config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Config, ConfiguredPolicyHasTheSevenDirectivesInOrder) {
    kv::Deployment d = kv::default_deployment();
    d.platform_host = "198.51.100.7";
    d.web_host = "www.example.test";
    EXPECT_EQ(kv::config::content_security_policy(d),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; "
              "img-src 'self' asset: data: https://198.51.100.7 https://www.example.test; "
              "style-src 'self' 'unsafe-inline'; frame-src http://127.0.0.1:18456; object-src 'none'; "
              "base-uri 'none'");
}

TEST(Config, ServedPolicyAddsScriptSrcWithSelfAndTheHashes) {
    kv::Deployment d = kv::default_deployment();
    std::string_view hashes[] = {"'sha256-a'", "'sha256-b'", "'sha256-c'"};
    std::string served = kv::config::served_policy(d, hashes);
    EXPECT_EQ(served, kv::config::content_security_policy(d) + "; script-src 'self' 'sha256-a' 'sha256-b' 'sha256-c'");
    EXPECT_EQ(served.find("nonce"), std::string::npos);
}

TEST(Config, UpdateEndpointKeepsItsPlaceholders) {
    kv::Deployment d = kv::default_deployment();
    d.platform_host = "127.0.0.1";
    EXPECT_EQ(kv::config::update_endpoint_template(d),
              "https://127.0.0.1/api/kelvarion/update/{{target}}/{{arch}}/{{current_version}}");
}

}  // namespace
