// The one translation unit that compiles Asio and Beast (separate compilation): every other file
// includes their headers only, which keeps builds on two cores short.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
