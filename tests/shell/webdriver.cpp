/*
 * Drives a page in a browser session over plain HTTP on loopback sockets. The constructor starts
 * the driver process on a free port, polls it until it answers and opens a session, whose id
 * becomes part of later paths; the destructor deletes that session. Scripts go through command,
 * which unwraps the "value" of a JSON answer or leaves the reason in error_ and returns nothing.
 * An invoke is a script that dispatches a DOM event in the page.
 */
#include "webdriver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back;
// closing the socket releases it for the driver to bind.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// Joins the data of a chunked body. In "5\r\nhello\r\n0\r\n\r\n" the first size line ends at 1,
// the data starts at 3, and the next size line is at 1 + 2 + 5 + 2 = 10, where size 0 ends the
// loop.
std::string unchunk(const std::string& body) {
    std::string out;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t line = body.find("\r\n", at);
        if (line == std::string::npos) break;
        std::size_t size = std::stoul(body.substr(at, line - at), nullptr, 16);
        if (size == 0) break;
        out += body.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return out;
}

struct HttpAnswer {
    int status = 0;
    std::string headers;  // raw header lines
    std::string body;
};

// One HTTP/1.1 exchange with 127.0.0.1:port ("Connection: close"); nothing when the
// connection fails.
std::optional<HttpAnswer> http_exchange(int port, const std::string& method, const std::string& path,
                                        const std::string& body = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The limit applies to each recv: after 60 seconds without data it fails, which ends the read
    // loop below, and whatever has arrived is parsed.
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return std::nullopt;
    }
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // A POST states its length even when the body is empty; a GET or DELETE without a body sends
    // neither header.
    if (!body.empty() || method == "POST") {
        request += "Content-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    auto end = raw.find("\r\n\r\n");
    // In "HTTP/1.1 200" the code starts at offset 9, so 12 bytes are the least that hold all three
    // digits.
    if (end == std::string::npos || raw.size() < 12) return std::nullopt;
    HttpAnswer answer;
    answer.status = std::stoi(raw.substr(9, 3));
    answer.headers = raw.substr(0, end);
    answer.body = raw.substr(end + 4);
    // Header names ignore case, so the search runs on a lowered copy and answer.headers keeps the
    // original spelling.
    std::string lower = answer.headers;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("transfer-encoding: chunked") != std::string::npos) answer.body = unchunk(answer.body);
    return answer;
}

}  // namespace

WebDriver::WebDriver(const Desktop& desktop, std::vector<std::string> args, std::string binary) {
    port_ = free_port();
    // The driver starts the program with exactly these arguments; the test switch
    // is what lets it take the session.
    args.insert(args.begin(), "--automation");
    driver_ = std::make_unique<Child>(std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_)},
                                      desktop.logs());
    // Until the driver listens, connect fails and the exchange gives nothing; an HTTP answer of
    // whatever status counts as started. Each early return leaves session_ empty, which is how
    // ready() reports failure.
    if (!wait_until([&] { return http_exchange(port_, "GET", "/status").has_value(); }, 10s)) {
        error_ = "driver did not start: " + driver_->err();
        return;
    }
    nlohmann::json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"browserName", "kelvarion"},
                               {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    auto answer = command("POST", "/session", caps);
    if (!answer || !answer->contains("sessionId")) {
        error_ = "no session: " + (answer ? answer->dump() : error_) + " " + driver_->err();
        return;
    }
    session_ = (*answer)["sessionId"].get<std::string>();
}

WebDriver::~WebDriver() {
    // This body runs before driver_ is destroyed, so the driver can still take the request.
    if (!session_.empty()) http_exchange(port_, "DELETE", "/session/" + session_);
}

std::optional<nlohmann::json> WebDriver::command(const std::string& method, const std::string& path,
                                                 const nlohmann::json& body) {
    auto answer = http_exchange(port_, method, path, body.is_null() ? "" : body.dump());
    if (!answer) {
        error_ = "no answer to " + path;
        return std::nullopt;
    }
    // With exceptions off, malformed JSON comes back as a discarded value. The status is checked
    // last because WebDriver errors carry a "value" too, and their whole text is kept in error_.
    auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("value")) {
        error_ = "bad answer: " + answer->body;
        return std::nullopt;
    }
    if (answer->status != 200) {
        error_ = parsed.dump();
        return std::nullopt;
    }
    return parsed["value"];
}

std::optional<nlohmann::json> WebDriver::run_async(const std::string& script, nlohmann::json args) {
    return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

// The listener is added before the event is dispatched, so even a reply sent at once is caught.
// The random id, from 1000000 to 1999999, picks this call's reply out of others on the same event.
std::optional<nlohmann::json> WebDriver::invoke(const std::string& cmd, nlohmann::json args) {
    auto detail = run_async(R"js(
        const [cmd, args, done] = arguments;
        const id = 1000000 + Math.floor(Math.random() * 1000000);
        const on = (e) => {
            const m = JSON.parse(e.detail);
            if (m.id !== id) return;
            document.removeEventListener('kelvarion:reply', on);
            done(e.detail);
        };
        document.addEventListener('kelvarion:reply', on);
        document.dispatchEvent(new CustomEvent('kelvarion:invoke', { detail: JSON.stringify({ id, cmd, args }) }));
    )js",
                            {cmd, args});
    if (!detail || !detail->is_string()) return std::nullopt;
    auto reply = nlohmann::json::parse(detail->get<std::string>(), nullptr, false);
    if (reply.is_discarded()) return std::nullopt;
    // The id differs from call to call, so it is dropped to let tests compare whole replies.
    reply.erase("id");
    return reply;
}

// Completion is signalled before the event is dispatched, so the script does not depend on a page
// that the command may end. Nothing here waits for the reply, so a fixed id will do.
void WebDriver::send(const std::string& cmd, nlohmann::json args) {
    run_async(R"js(
        const [cmd, args, done] = arguments;
        done(null);
        document.dispatchEvent(new CustomEvent('kelvarion:invoke', { detail: JSON.stringify({ id: 1, cmd, args }) }));
    )js",
              {cmd, args});
}

}  // namespace kv::test
