// One side of the QoS 1 publication benchmark: connects, publishes count
// messages of payloadSize bytes and waits for every PUBACK. Returns the
// publications per second, or a negative value when the run failed.
#pragma once

extern "C" {
double sdkPublishRate(const char* host, int port, int count, int payloadSize);
double rawPublishRate(const char* host, int port, int count, int payloadSize);
}
