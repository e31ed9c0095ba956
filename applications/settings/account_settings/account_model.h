#pragma once

/*
 * The account settings' view of the MQTT client: whether the device reaches the cloud and is
 * linked, the linked e-mail address, link PINs (an unanswered request times out after
 * ACCOUNT_MODEL_PIN_TIMEOUT_MS) and unlinking.
 *
 * The newest status and the newest PIN with its expiry are kept here as they arrive, so the
 * application reads them when it gets to its event and an event dropped from a full queue loses
 * nothing. The callback runs on the client's thread or the kernel's timer task and must only
 * post, never wait. Everything else: the application's thread. A NULL model stops the system.
 */

#include <mqtt.h>

#include <core/string.h>

#include <stdbool.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ACCOUNT_MODEL_PIN_TIMEOUT_MS 3000u
/** Characters of a link PIN. */
#define ACCOUNT_MODEL_PIN_LENGTH 4u

typedef enum {
    AccountModelStateNotConnected = 0,
    AccountModelStateConnectedNotLinked = 1,
    AccountModelStateConnectedLinked = 2,
} AccountModelState;

typedef enum {
    AccountModelEventStateChange = 0,
    AccountModelEventPinGot = 1,
    AccountModelEventPinTimeout = 2,
    AccountModelEventLinkDone = 3,
    AccountModelEventUnlinked = 4,
} AccountModelEvent;

typedef void (*AccountModelEventCallback)(AccountModelEvent event, void* context);

typedef struct AccountModel AccountModel;

AccountModel* account_model_alloc(void);
void account_model_free(AccountModel* model);
/** NULL clears it; once this returns, the old callback no longer runs. */
void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context);
AccountModelState account_model_state_of(MqttStatus status);
/** The newest status the client reported. */
AccountModelState account_model_get_state(AccountModel* model);
bool account_model_is_linked(AccountModel* model);
void account_model_get_email(AccountModel* model, VexoString* email);
/** The newest PIN (at most 4 characters and its NUL) and its expiry; false when none came since
 * the last request. */
bool account_model_get_pin(AccountModel* model, char pin[ACCOUNT_MODEL_PIN_LENGTH + 1], time_t* valid_until);
void account_model_unlink(AccountModel* model);
/** Forgets the last PIN, starts the timeout and asks the client for a new one. */
void account_model_request_link_pin(AccountModel* model);

#ifdef __cplusplus
}
#endif
