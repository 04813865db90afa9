#include "app/config.hpp"

namespace kv::config {

std::string content_security_policy(const Deployment& deployment) {
    return "default-src 'self'; "
           "connect-src 'self' ipc: http://ipc.localhost; "
           "img-src 'self' asset: data: https://" + deployment.platform_host + " https://" + deployment.web_host + "; "
           "style-src 'self' 'unsafe-inline'; "
           "frame-src http://127.0.0.1:18456; "
           "object-src 'none'; "
           "base-uri 'none'";
}

std::string served_policy(const Deployment& deployment, std::span<const std::string_view> script_hashes) {
    std::string policy = content_security_policy(deployment) + "; script-src 'self'";
    for (std::string_view hash : script_hashes) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

std::string update_endpoint_template(const Deployment& deployment) {
    return "https://" + deployment.platform_host + "/api/kelvarion/update/{{target}}/{{arch}}/{{current_version}}";
}

}  // namespace kv::config
