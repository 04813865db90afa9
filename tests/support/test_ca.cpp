/*
 * Makes a self-signed P-256 authority in memory with OpenSSL and issues server certificates signed
 * by its key. Both kinds start in new_cert, which sets serial, validity, public key and subject;
 * the caller then sets the issuer, adds extensions and signs last, because the signature covers
 * everything before it. The authority's key stays inside the object, and only its certificate is
 * handed out as PEM.
 */
#include "test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace kv::test {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

// What was written into the memory BIO, which is freed.
std::string take_text(BIO* bio) {
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    return take_text(bio);
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return take_text(bio);
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Values such as "hash" and "keyid" are computed from these certificates: the first from the
    // subject's public key, the second from the issuer's key identifier. The CA therefore needs
    // its own identifier before it can issue.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // The certificate stores a copy, appended at the end by -1, so the extension is still ours to
    // free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_cert(EVP_PKEY* key, const std::string& common_name) {
    X509* cert = X509_new();
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the encoded integer positive without an extra leading zero byte:
    // 0xF3 becomes 0x73.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour in the past tolerates a peer clock that runs slightly behind; the end is
    // two days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

bool is_ip(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

// Owned through keys_, so a throw halfway through the TestCa constructor still frees what was
// made; both free functions accept null.
struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Keys() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->key = new_key();
    keys_->cert = new_cert(keys_->key, "Kelvarion Test CA");
    // Issuer and subject are the same name, which together with signing by its own key makes this
    // a root.
    X509_set_issuer_name(keys_->cert, X509_get_subject_name(keys_->cert));
    add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
    check(X509_sign(keys_->cert, keys_->key, EVP_sha256()) > 0, "sign CA");
    ca_pem_ = to_pem(keys_->cert);
}

TestCa::~TestCa() = default;

TestCert TestCa::issue(const std::vector<std::string>& names) const {
    check(!names.empty(), "names");
    EVP_PKEY* key = new_key();
    X509* cert = new_cert(key, names.front());
    X509_set_issuer_name(cert, X509_get_subject_name(keys_->cert));
    std::string alt;
    for (const std::string& n : names) {
        if (!alt.empty()) alt += ",";
        alt += (is_ip(n) ? "IP:" : "DNS:") + n;
    }
    add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, keys_->cert, NID_ext_key_usage, "serverAuth");
    add_extension(cert, keys_->cert, NID_subject_alt_name, alt);
    add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid");
    // Signed with the CA's key, not the new one. X509_sign returns the signature's size, or 0 on
    // failure.
    check(X509_sign(cert, keys_->key, EVP_sha256()) > 0, "sign leaf");
    TestCert out{to_pem(cert), to_pem(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

void TestCa::write_ca(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << ca_pem_;
    // The stream state also covers a file that could not be opened.
    check(static_cast<bool>(out), "write CA file");
}

}  // namespace kv::test
