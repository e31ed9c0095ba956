// The compiled parts of Boost.Asio and Boost.Beast, once for the whole firmware: the other
// translation units that use them include only their declarations (separate compilation).

#include "network_asio.h"

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
