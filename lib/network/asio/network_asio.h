#pragma once

// The parts of Boost.Asio and Boost.Beast that the firmware's network code uses, as one header:
// it is compiled once, into the precompiled header that every translation unit using them shares
// (korvane_use_asio in cmake/KorvaneBuild.cmake). Only the few translation units that speak HTTP
// or WebSocket include it; no public header of a module does.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
