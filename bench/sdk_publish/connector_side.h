// The VehicleConnector's side of the publication benchmark, in a shared
// library that keeps the SDK's changed libmosquitto to itself, so that the
// system's libmosquitto can be driven beside it in one process.
#pragma once

extern "C" {
// Connects a VehicleConnector, publishes count messages of payloadSize bytes
// (each in its envelope) at QoS 1 and waits for every acknowledgement.
// Returns the publications per second, or a negative value when it failed.
double connectorPublishRate(const char* host, int port, int count, int payloadSize);
// Publishes one such message every 20 ms until stop(context) is true or 10 s
// have passed; false when the connector could not publish.
bool connectorPublishUntil(const char* host, int port, int payloadSize, bool (*stop)(void*), void* context);
}
