// The set-up every loopback TLS server of the tests shares: the certificate in the
// server context and a listener on 127.0.0.1 at a free port.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "test_ca.hpp"

namespace kv::test {

inline void listen_tls_on_loopback(asio::ssl::context& tls, asio::ip::tcp::acceptor& acceptor,
                                   const TestCert& cert) {
    tls.use_certificate_chain(asio::buffer(cert.cert_pem));
    tls.use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
}

}  // namespace kv::test
