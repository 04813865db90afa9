// Asio's compiled part, built once for the whole program.
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>
