#pragma once
// The byte format every peer-transport connection speaks, whatever carries
// it: the preamble and greeting, frames on reliable streams, datagrams, and
// the incremental frame decoder. It does no I/O, keeps no global state and
// logs nothing; every malformed input comes back as a wire::Error.

#include "brimlock_net/wire/bytes.hpp"
#include "brimlock_net/wire/channel.hpp"
#include "brimlock_net/wire/datagram.hpp"
#include "brimlock_net/wire/error.hpp"
#include "brimlock_net/wire/frame.hpp"
#include "brimlock_net/wire/frame_decoder.hpp"
#include "brimlock_net/wire/parts.hpp"
#include "brimlock_net/wire/preamble.hpp"
