/* A minimal C program on libcarlink: it creates a connection, connects to the
 * broker, subscribes a topic, publishes a message on it, receives that message
 * and deletes the connection. The enhanced authentication needs nothing from
 * the program: the library answers the broker's challenge by itself.
 *
 *   cc -std=c11 sdk/examples/c/carlink_example.c $(pkg-config --cflags --libs carlink) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir carlink) -o build/carlink_example
 *   build/carlink_example 127.0.0.1 1881      (host and port of the broker)
 *
 * Exit code 0 when the message came back, 1 otherwise, 2 for a command line
 * it cannot read. */
#define _POSIX_C_SOURCE 200809L

#include <clsdk/vc_api.h>
#include <ctype.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const char* const kTopic = "app-services/example/greeting";

/* Set by the callbacks, which run on the connection's network thread. */
static atomic_int subscribed; /* 1 granted, -1 refused */
static atomic_int received;

static void onPayload(VCConnectionHandle handle, const char* topic, int status, const uint8_t* payload, size_t length,
                      const char* typeUrl, const char* correlationData, const char* responseTopic,
                      const char* traceParent) {
  (void)handle, (void)correlationData, (void)responseTopic, (void)traceParent;
  if (status != 1) { /* 2: the message did not decode; the payload is empty */
    fprintf(stderr, "invalid payload on %s\n", topic);
    return;
  }
  printf("received on %s (type %s): %.*s\n", topic, typeUrl, (int)length, (const char*)payload);
  atomic_store(&received, 1);
}

static void onAck(VCConnectionHandle handle, const char* topic, int status, int msgId) {
  (void)handle;
  /* A subscription is acknowledged with the message id -1, a publication with
   * the id that VC_Publish returned. Status 1 is success. */
  if (msgId == -1 && strcmp(topic, kTopic) == 0) atomic_store(&subscribed, status == 1 ? 1 : -1);
}

static void onStatus(VCConnectionHandle handle, int status) {
  /* 6: reconnected after a lost connection; subscriptions are not renewed by
   * the library. */
  if (status == 6) VC_RegisterTopic(handle, kTopic);
  fprintf(stderr, "connection status %d\n", status);
}

/* The flag's value once it is set, 0 after five seconds without it. */
static int waitFor(atomic_int* flag) {
  const struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 500 && atomic_load(flag) == 0; ++i) nanosleep(&step, NULL);
  return atomic_load(flag);
}

/* The usage, after what was wrong (when something was); exit code 2. */
static int usage(const char* problem, const char* argument) {
  if (problem != NULL) fprintf(stderr, "carlink_example: %s: '%s'\n", problem, argument);
  fprintf(stderr, "usage: carlink_example [host] [port]   (default 127.0.0.1 1881)\n");
  return 2;
}

/* The port as a number from 1 to 65535, 0 for any other text: the library
 * would take a port it cannot read as its default port. */
static long parsePort(const char* text) {
  char* end = NULL;
  const long port = isdigit((unsigned char)text[0]) ? strtol(text, &end, 10) : 0;
  return end != NULL && *end == '\0' && port >= 1 && port <= 65535 ? port : 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-') {
    return strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 ? usage(NULL, NULL)
                                                                         : usage("unknown option", argv[1]);
  }
  if (argc > 3) return usage("unexpected argument", argv[3]);
  const char* host = argc > 1 ? argv[1] : "127.0.0.1";
  const long port = argc > 2 ? parsePort(argv[2]) : 1881;
  if (port == 0) return usage("the port is not a number from 1 to 65535", argv[2]);
  char config[256];
  snprintf(config, sizeof config, "{\"hostname\": \"%s\", \"port\": %ld}", host, port);
  printf("libcarlink %s\n", VC_Version(NULL));

  /* Null when refused: a service id of 5 to 23 bytes, not in use, at most
   * four connections per process. */
  VCConnectionHandle connection = VC_Create("example-c", config);
  if (connection == NULL) {
    fprintf(stderr, "VC_Create refused the connection\n");
    return 1;
  }
  int result = 1;
  int status = 0;
  const char* text = "hello from C";
  if (!VC_Init(connection, onPayload, onAck, onStatus)) {
    fprintf(stderr, "VC_Init failed\n");
  } else if ((status = VC_Connect(connection)) != 1) {
    fprintf(stderr, "VC_Connect: connection status %d\n", status);
  } else if (!VC_RegisterTopic(connection, kTopic) || waitFor(&subscribed) != 1) {
    fprintf(stderr, "subscription of %s failed\n", kTopic);
  } else if (VC_Publish(connection, kTopic, text, (int)strlen(text), "example.Greeting", "", NULL) <= 0) {
    fprintf(stderr, "VC_Publish refused\n");
  } else if (!waitFor(&received)) {
    fprintf(stderr, "nothing received on %s\n", kTopic);
  } else {
    result = 0;
  }
  VC_DisConnect(connection);
  VC_Delete(connection); /* the handle is invalid from here on */
  return result;
}
