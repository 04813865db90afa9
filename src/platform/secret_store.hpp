// The credential store on Linux: the freedesktop Secret Service through libsecret.
// An entry is one item of the default collection with the attributes "service" and
// "user"; its secret is the text itself. The calls are libsecret's blocking ones, made
// on the caller's thread (the account's credential thread). Where no Secret Service
// can be reached nothing is stored: a read finds nothing, a delete succeeds and a
// write fails.
#pragma once

#include <memory>

#include "account/credential_store.hpp"

namespace kv {

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace kv
