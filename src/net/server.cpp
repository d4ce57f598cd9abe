#include "net/server.h"

#include "build_config.h"

namespace quelvar::net {

Server compiled_in_server() { return Server{build::PATCH_HOST, build::PINNED_CA_PEM, build::SELFUPDATE_PUBLIC_KEY}; }

}  // namespace quelvar::net
