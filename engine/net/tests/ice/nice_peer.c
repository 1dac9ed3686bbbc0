/* A libnice ICE agent driven over stdin and stdout by the interop test.
 *
 *   nice_peer <controlling 0|1> <local IPv4 address>
 *
 * Once its gathering is done it prints "ufrag U", "pwd P", one
 * "candidate candidate:..." line per local candidate, then "gathered".
 * It then reads "ufrag U", "pwd P" and "candidate candidate:..." lines and
 * "go", which starts its checks with what it was given (no candidate lines
 * at all leave it answering checks only). It prints "selected L R" and
 * "ready" when a pair is ready, "failed" when its checks fail. Every
 * datagram it receives is printed ("received TEXT") and sent back with
 * "echo:" in front. EOF or "quit" ends it. */

#include <agent.h>
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static NiceAgent *agent;
static guint stream;
static GMainLoop *loop;
static gchar *remote_ufrag, *remote_pwd;
static GSList *remote_candidates;

static void say(const char *line) {
  fputs(line, stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

static void on_gathering_done(NiceAgent *a, guint stream_id, gpointer data) {
  gchar *ufrag = NULL, *pwd = NULL;
  GSList *candidates, *i;
  (void)data;
  nice_agent_get_local_credentials(a, stream_id, &ufrag, &pwd);
  printf("ufrag %s\npwd %s\n", ufrag, pwd);
  g_free(ufrag);
  g_free(pwd);
  candidates = nice_agent_get_local_candidates(a, stream_id, 1);
  for (i = candidates; i; i = i->next) {
    gchar *sdp = nice_agent_generate_local_candidate_sdp(a, i->data);
    /* "a=candidate:..." as an SDP attribute; the lines travel without "a=". */
    printf("candidate %s\n", g_str_has_prefix(sdp, "a=") ? sdp + 2 : sdp);
    g_free(sdp);
  }
  g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
  say("gathered");
}

static void on_state(NiceAgent *a, guint stream_id, guint component, guint state, gpointer data) {
  NiceCandidate *local = NULL, *remote = NULL;
  (void)data;
  if (state == NICE_COMPONENT_STATE_READY) {
    if (nice_agent_get_selected_pair(a, stream_id, component, &local, &remote)) {
      gchar l[NICE_ADDRESS_STRING_LEN], r[NICE_ADDRESS_STRING_LEN];
      nice_address_to_string(&local->addr, l);
      nice_address_to_string(&remote->addr, r);
      printf("selected %s:%u %s:%u\n", l, nice_address_get_port(&local->addr), r, nice_address_get_port(&remote->addr));
    }
    say("ready");
  } else if (state == NICE_COMPONENT_STATE_FAILED) {
    say("failed");
  }
}

static void on_receive(NiceAgent *a, guint stream_id, guint component, guint len, gchar *buf, gpointer data) {
  gchar *reply;
  (void)data;
  printf("received %.*s\n", (int)len, buf);
  fflush(stdout);
  reply = g_strdup_printf("echo:%.*s", (int)len, buf);
  nice_agent_send(a, stream_id, component, (guint)strlen(reply), reply);
  g_free(reply);
}

static void start_checks(void) {
  nice_agent_set_remote_credentials(agent, stream, remote_ufrag ? remote_ufrag : "", remote_pwd ? remote_pwd : "");
  if (remote_candidates) {
    remote_candidates = g_slist_reverse(remote_candidates);
    if (nice_agent_set_remote_candidates(agent, stream, 1, remote_candidates) < 0) say("failed");
  }
}

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer data) {
  gchar *line = NULL;
  gsize length = 0;
  (void)data;
  (void)condition;
  if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return FALSE;
  }
  g_strchomp(line);
  if (g_str_has_prefix(line, "ufrag ")) {
    remote_ufrag = g_strdup(line + 6);
  } else if (g_str_has_prefix(line, "pwd ")) {
    remote_pwd = g_strdup(line + 4);
  } else if (g_str_has_prefix(line, "candidate ")) {
    gchar *sdp = g_strconcat("a=", line + 10, NULL);
    NiceCandidate *c = nice_agent_parse_remote_candidate_sdp(agent, stream, sdp);
    g_free(sdp);
    if (c) {
      remote_candidates = g_slist_prepend(remote_candidates, c);
    } else {
      say("unparsed");
    }
  } else if (strcmp(line, "go") == 0) {
    start_checks();
  } else if (strcmp(line, "quit") == 0) {
    g_main_loop_quit(loop);
  }
  g_free(line);
  return TRUE;
}

int main(int argc, char **argv) {
  NiceAddress address;
  GIOChannel *input;
  if (argc != 3) {
    fprintf(stderr, "usage: nice_peer <controlling 0|1> <local address>\n");
    return 2;
  }
  loop = g_main_loop_new(NULL, FALSE);
  agent = nice_agent_new(g_main_loop_get_context(loop), NICE_COMPATIBILITY_RFC5245);
  g_object_set(agent, "controlling-mode", atoi(argv[1]) != 0, "ice-tcp", FALSE, "upnp", FALSE, NULL);
  nice_address_init(&address);
  if (!nice_address_set_from_string(&address, argv[2])) return 2;
  nice_agent_add_local_address(agent, &address);
  g_signal_connect(agent, "candidate-gathering-done", G_CALLBACK(on_gathering_done), NULL);
  g_signal_connect(agent, "component-state-changed", G_CALLBACK(on_state), NULL);
  stream = nice_agent_add_stream(agent, 1);
  nice_agent_attach_recv(agent, stream, 1, g_main_loop_get_context(loop), on_receive, NULL);
  if (!nice_agent_gather_candidates(agent, stream)) return 1;

  input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_stdin, NULL);
  g_main_loop_run(loop);

  g_io_channel_unref(input);
  g_slist_free_full(remote_candidates, (GDestroyNotify)nice_candidate_free);
  g_free(remote_ufrag);
  g_free(remote_pwd);
  g_object_unref(agent);
  g_main_loop_unref(loop);
  return 0;
}
