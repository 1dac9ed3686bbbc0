// GStreamer's own threads allocate through GLib, which is built without frame
// pointers: a leak's stack then ends in g_malloc and cannot be traced to its
// owner, and webrtcbin keeps a few such allocations until process exit now and
// then. Tests that run the real component leave those out of the leak check.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}
