#pragma once

// A client of the cloud link for the account module's tests: the record's object with a status
// the test sets, the event channel, and the PIN requests counted; the test publishes the cloud's
// PIN from a thread of its own. The other calls of the module keep what they are given.

#include <mqtt.h>

#include <cstdint>

Mqtt* fake_mqtt_alloc();
void fake_mqtt_free(Mqtt* mqtt);

void fake_mqtt_set_status(Mqtt* mqtt, MqttStatus status);
uint32_t fake_mqtt_pin_requests(Mqtt* mqtt);
// Subscribers of the event channel now (a runtime thread only: it takes the channel).
uint32_t fake_mqtt_subscribers(Mqtt* mqtt);
// Publishes MqttEventTypeLinkPinReceived on the channel, on the calling thread (a runtime one).
void fake_mqtt_publish_pin(Mqtt* mqtt, const char* pin, int64_t expires_at);
