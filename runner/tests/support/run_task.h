#pragma once
// Runs one coroutine of the daemon's to its end on an event loop of its own, for tests of pieces
// that need no running daemon; its exception, if any, comes out of run().
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace kv::bridge::testing {

template <typename T> T run(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
}

} // namespace kv::bridge::testing
