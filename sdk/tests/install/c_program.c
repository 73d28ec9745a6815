/* A C program built against the installed libcarlink through pkg-config:
 * creates a connection, connects with authentication, subscribes, publishes,
 * receives its own publication and deletes the connection.
 *   c_program <host> <port>     prints "ok" and exits 0 on success */
#define _POSIX_C_SOURCE 200809L

#include <clsdk/vc_api.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Written by the callbacks and polled by main through waitFor, hence atomic; counts
   acknowledgements with status 1 from both the subscription and the publication. */
static atomic_int acks;
static atomic_int received;
/* Filled by onPayload before it sets received, so main reads these only after waitFor sees that
   flag. */
static char receivedType[64];
static unsigned char receivedPayload[16];
static size_t receivedLength;

static void onPayload(VCConnectionHandle handle, const char* topic, int status, const uint8_t* payload, size_t length,
                      const char* typeUrl, const char* correlationData, const char* responseTopic,
                      const char* traceParent) {
  (void)handle, (void)correlationData, (void)responseTopic, (void)traceParent;
  /* Other topics, statuses other than 1 and payloads over 16 bytes are dropped, so the memcpy
     cannot overrun receivedPayload. */
  if (strcmp(topic, "jux/c-program") != 0 || status != 1 || length > sizeof receivedPayload) return;
  memcpy(receivedPayload, payload, length);
  receivedLength = length;
  /* Keeps at most 63 characters of the type plus the terminator. */
  snprintf(receivedType, sizeof receivedType, "%s", typeUrl);
  atomic_store(&received, 1);
}

static void onAck(VCConnectionHandle handle, const char* topic, int status, int msgId) {
  (void)handle, (void)topic, (void)msgId;
  if (status == 1) atomic_fetch_add(&acks, 1);
}

static void onStatus(VCConnectionHandle handle, int status) { (void)handle, (void)status; }

/* Polls every 10 ms, at most 1000 times, about ten seconds in all; returns 1 as soon as the flag
   reaches value, 0 on timeout. */
static int waitFor(atomic_int* flag, int value) {
  struct timespec step = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 1000; ++i) {
    if (atomic_load(flag) >= value) return 1;
    nanosleep(&step, NULL);
  }
  return 0;
}

/* Makes main return 1 and names the failed expression on stderr; it only fits inside a function
   returning int. */
#define CHECK(condition)                                   \
  do {                                                     \
    if (!(condition)) {                                    \
      fprintf(stderr, "failed: %s\n", #condition);         \
      return 1;                                            \
    }                                                      \
  } while (0)

int main(int argc, char** argv) {
  /* Exit status 2 for wrong usage, apart from 1 for a failed check. */
  if (argc != 3) return 2;
  char config[256];
  /* The port goes in unquoted, as a JSON number; with host "h" and port "1883" the text is
     {"hostname": "h", "port": 1883}. */
  snprintf(config, sizeof config, "{\"hostname\": \"%s\", \"port\": %s}", argv[1], argv[2]);

  CHECK(strcmp(VC_Version(NULL), "3.0.2") == 0);
  /* A NULL handle gives fixed results: 0 for publish and connect, -1 for request. */
  CHECK(VC_Publish(NULL, "jux/c-program", "x", 1, "t", "", NULL) == 0);
  CHECK(VC_Request(NULL, "jux/c-program", "x", 1, "t", "", NULL) == -1);
  CHECK(VC_Connect(NULL) == 0);

  VCConnectionHandle handle = VC_Create("c-program", config);
  CHECK(handle != NULL);
  CHECK(VC_Init(handle, onPayload, onAck, onStatus));
  CHECK(VC_Connect(handle) == 1);
  CHECK(VC_RegisterTopic(handle, "jux/c-program"));
  /* The first acknowledgement comes after the topic is registered; a second is awaited after the
     publication. */
  CHECK(waitFor(&acks, 1));

  VCOptionsHandle options = VC_Options_Create();
  CHECK(VC_Options_AddBool(options, "f", true));
  const unsigned char payload[3] = {0x01, 0x00, 0x02};
  CHECK(VC_Publish(handle, "jux/c-program", payload, 3, "c.Program", "", options) > 0);
  /* The options are deleted right after publishing, before the delivery is awaited. */
  VC_Options_Delete(options);
  CHECK(waitFor(&received, 1));
  CHECK(waitFor(&acks, 2));
  CHECK(receivedLength == 3 && memcmp(receivedPayload, payload, 3) == 0);
  CHECK(strcmp(receivedType, "c.Program") == 0);

  CHECK(VC_DisConnect(handle));
  CHECK(VC_Delete(handle));
  printf("ok\n");
  return 0;
}
