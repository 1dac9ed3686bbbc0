#pragma once
// Every engine object kind of the interface.
#include "brimlock_ffi/control_pipe.hpp"
#include "brimlock_ffi/native/direct_listener.hpp"
#include "brimlock_ffi/native/media_ice.hpp"
#include "brimlock_ffi/native/media_identity.hpp"
#include "brimlock_ffi/native/media_socket.hpp"
#include "brimlock_ffi/native/mesh.hpp"
#include "brimlock_ffi/native/mesh_login.hpp"
