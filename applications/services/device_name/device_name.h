#pragma once

/*
 * The device name: the user's name for this device, shown on screens, announced over the radios
 * and in the device state, and reported to the cloud.
 *
 * The service thread "DeviceNameSrv" owns the name: it keeps it in its settings file, validates
 * every change, stores it before anything else learns of it, then publishes it to the cloud
 * (topic "state", as {"name": ...}) and announces it on its channel. It also publishes the name
 * again each time the cloud link comes up connected and linked. It does not trim, shorten or
 * repair a name it is given: a name is taken whole or refused. Record: "device_name".
 *
 * Requests are served one at a time in the order they reach the service's queue of one message.
 */

#include <core/pubsub.h>
#include <core/string.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_DEVICE_NAME "device_name"

/** Longest name in bytes, without the NUL. */
#define DEVICE_NAME_MAX_LENGTH 20u

typedef enum {
    DeviceNameErrorNone = 0,
    DeviceNameErrorEmpty = 1,
    DeviceNameErrorTooLong = 2,
    /** A byte outside the letters A-Z and a-z, the digits and the allowed marks. */
    DeviceNameErrorIllegalChar = 3,
    DeviceNameErrorOnlySpaces = 4,
    /** The settings file could not be written; the previous name stays in force. */
    DeviceNameErrorSaveFailed = 5,
    DeviceNameErrorMax = 6,
} DeviceNameError;

typedef enum {
    DeviceNameEventTypeNameChanged = 0,
} DeviceNameEventType;

/** A message of the service's channel. */
typedef struct {
    DeviceNameEventType type;
    union {
        struct {
            /** The service's current name; valid only during the callback (copy it to keep it). */
            const char* name;
        } name_changed;
    };
} DeviceNameEvent;

typedef struct DeviceName DeviceName;

/** The service's entry ("DeviceNameSrv"); never returns. */
int32_t device_name_srv(void* context);

/** Copies the current name into `name`. Thread context, never the service's own thread (nor its
 * channel's callbacks); blocks until the service has answered. NULL arguments stop the system. */
void device_name_get(DeviceName* instance, VexoString* name);

/** Validates, stores, publishes and announces `name`; the same name again is stored and announced
 * again. Returns the validation error (nothing changes), DeviceNameErrorSaveFailed (nothing
 * changes), or DeviceNameErrorNone. Blocks as device_name_get, also while the name is stored and
 * handed to the cloud link. NULL arguments stop the system. */
DeviceNameError device_name_set(DeviceName* instance, const VexoString* name);

/** The channel of `DeviceNameEvent`s. Its callbacks run on the service thread and must not call
 * device_name_get or device_name_set. Any thread. */
VexoPubSub* device_name_get_pubsub(DeviceName* instance);

/** Whether `name` may be a device name, checked in this order: empty, longer than
 * DEVICE_NAME_MAX_LENGTH bytes (at most one byte past the limit is read), a byte that is not
 * allowed (the first one decides), only spaces. Allowed: A-Z, a-z, 0-9 and the marks
 * space ! ( ) - _ = + ; : , . ? ' | @ # $ % ^ & * [ ] { } / \ " < >. Never
 * DeviceNameErrorSaveFailed. Pure; any thread or interrupt. A NULL name stops the system. */
DeviceNameError device_name_validate(const char* name);

#ifdef __cplusplus
}
#endif
