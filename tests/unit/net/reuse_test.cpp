// Which pooled connections the client hands to the next request. A server that sends
// more than its Content-Length leaves bytes behind that a reused connection would
// deliver as the next request's answer; such a connection must be dropped wherever
// the surplus sits: in the answer's own TLS record, in a record of its own that came
// with it, or in a segment that arrives while the connection waits in the pool.
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "await_task.hpp"
#include "fake_platform.hpp"
#include "loopback_listener.hpp"
#include "runtime/runtime.hpp"
#include "test_ca.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;

// One write to the socket after `delay`: each record is one TLS record, and all of
// them leave in a single send, so they share a segment.
struct Segment {
    std::vector<std::string> records;
    std::chrono::milliseconds delay{0};
};

// A TLS server on 127.0.0.1 whose answers are exactly the bytes a test scripts, per
// request (counted from 1 over all connections), one thread per connection.
class ScriptedTlsServer {
public:
    using Script = std::function<std::vector<Segment>(std::size_t request)>;

    explicit ScriptedTlsServer(Script script) : script_(std::move(script)) {
        test::TestCert cert = ca_.issue({"127.0.0.1"});
        tls_ = SSL_CTX_new(TLS_server_method());
        BIO* cert_bio = BIO_new_mem_buf(cert.cert_pem.data(), static_cast<int>(cert.cert_pem.size()));
        X509* x509 = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
        BIO* key_bio = BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(tls_, x509);
        SSL_CTX_use_PrivateKey(tls_, key);
        X509_free(x509);
        EVP_PKEY_free(key);
        BIO_free(cert_bio);
        BIO_free(key_bio);
        ca_.write_ca(dir_.path() / "ca.pem");

        listener_ = test::listen_on_loopback(8, port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~ScriptedTlsServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : sessions_) t.join();
        ::close(listener_);
        SSL_CTX_free(tls_);
    }

    HttpClientOptions client_options() const {
        HttpClientOptions options;
        options.trust_ca_file = (dir_.path() / "ca.pem").string();
        options.connect_to["127.0.0.1:443"] = "127.0.0.1:" + std::to_string(port_);
        return options;
    }

    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // Waits until the answers to the first `count` requests have left in full.
    bool wait_answered(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return answered_ >= count; });
    }

private:
    void accept_loop() {
        for (;;) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0 || stopping_) {
                if (fd >= 0) ::close(fd);
                return;
            }
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            ++connections_;
            sessions_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // From here records are gathered in memory and leave in one send per segment.
            BIO* out = BIO_new(BIO_s_mem());
            SSL_set0_wbio(ssl, out);
            std::string pending;
            char buffer[4096];
            for (;;) {
                auto end = pending.find("\r\n\r\n");
                if (end == std::string::npos) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    pending.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                pending.erase(0, end + 4);
                std::size_t request;
                {
                    std::lock_guard lock(mutex_);
                    request = ++requests_;
                }
                bool sent = true;
                for (const Segment& segment : script_(request)) {
                    std::this_thread::sleep_for(segment.delay);
                    for (const std::string& record : segment.records) {
                        SSL_write(ssl, record.data(), static_cast<int>(record.size()));
                    }
                    char* bytes = nullptr;
                    long size = BIO_get_mem_data(out, &bytes);
                    sent = sent && ::send(fd, bytes, static_cast<std::size_t>(size), MSG_NOSIGNAL) == size;
                    (void)BIO_reset(out);
                }
                std::lock_guard lock(mutex_);
                answered_ = std::max(answered_, request);
                changed_.notify_all();
                if (!sent) break;
            }
        }
        SSL_free(ssl);
        std::lock_guard lock(mutex_);
        ::close(fd);
        std::erase(open_, fd);
    }

    Script script_;
    test::TestCa ca_;
    test::TempDir dir_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::thread> sessions_;
    std::vector<int> open_;
    std::size_t connections_ = 0;
    std::size_t requests_ = 0;
    std::size_t answered_ = 0;
};

std::string head(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string answer(std::string_view body) { return head(body.size()) + std::string(body); }

// The surplus is a whole answer of its own: read as the next request's answer it
// would pass for a real one.
const std::string kInjected = answer("[]");

struct SurplusCase {
    const char* name;
    std::vector<Segment> first_answer;
};

const SurplusCase kSurplusCases[] = {
    {"in the answer's own record", {Segment{{answer("{\"n\":1}") + kInjected}}}},
    {"in its own record of the same segment", {Segment{{answer("{\"n\":1}"), kInjected}}}},
    {"after the body in the body's record", {Segment{{head(7), "{\"n\":1}" + kInjected}}}},
    {"in a later segment", {Segment{{answer("{\"n\":1}")}}, Segment{{kInjected}, 100ms}}},
    {"split over the same and a later segment",
     {Segment{{answer("{\"n\":1}") + kInjected.substr(0, 20)}}, Segment{{kInjected.substr(20)}, 100ms}}},
};

asio::awaitable<Result<std::string>> get_body(HttpClient& client, std::string path) {
    HttpRequest request{"GET", "https://127.0.0.1" + path, {}, {}};
    auto response = co_await client.send(std::move(request));
    if (!response) co_return fail(response.error());
    co_return co_await response->read_body();
}

TEST(ConnectionReuseTest, SurplusAfterTheBodyNeverReachesTheNextRequest) {
    test::NoProxyEnv no_proxy;
    for (const auto& c : kSurplusCases) {
        ScriptedTlsServer server([&c](std::size_t request) {
            if (request == 1) return c.first_answer;
            return std::vector<Segment>{Segment{{answer("{\"n\":" + std::to_string(request) + "}")}}};
        });
        Runtime runtime(2);
        HttpClient client(server.client_options());
        auto first = test::await_task(runtime, get_body(client, "/first"));
        ASSERT_TRUE(first) << c.name;
        ASSERT_EQ(*first, "{\"n\":1}") << c.name;
        ASSERT_TRUE(server.wait_answered(1)) << c.name;
        auto second = test::await_task(runtime, get_body(client, "/second"));
        ASSERT_TRUE(second) << c.name;
        EXPECT_EQ(*second, "{\"n\":2}") << c.name;
        EXPECT_EQ(server.connections(), 2u) << c.name;
    }
}

TEST(ConnectionReuseTest, ExactlyFramedAnswersKeepTheirConnection) {
    test::NoProxyEnv no_proxy;
    ScriptedTlsServer server([](std::size_t request) {
        // Head and body in records of their own, the body's end in a later segment.
        return std::vector<Segment>{Segment{{head(7), "{\"n\":"}},
                                    Segment{{std::to_string(request) + "}"}, 20ms}};
    });
    Runtime runtime(2);
    HttpClient client(server.client_options());
    for (int i = 1; i <= 5; ++i) {
        auto got = test::await_task(runtime, get_body(client, "/n"));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, "{\"n\":" + std::to_string(i) + "}");
    }
    EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace kv
