// A certificate authority made at test time, and server certificates it signs. Tests
// hand its PEM to the client as the deployment's `trust_ca_file`, so every TLS check
// of the product runs unchanged against loopback servers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

struct TestCert {
    std::string cert_pem;  // the leaf certificate
    std::string key_pem;   // its private key (PKCS#8)
};

class TestCa {
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& ca_pem() const { return ca_pem_; }
    // A server certificate for these names: IP literals become IP entries of the
    // subject alternative name, anything else a DNS entry.
    TestCert issue(const std::vector<std::string>& names) const;
    void write_ca(const std::filesystem::path& file) const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
};

}  // namespace kv::test
