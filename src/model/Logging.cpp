#include "model/Logging.h"

// Debug messages are off unless asked for; information and warnings are on.
Q_LOGGING_CATEGORY(lcArchive, "vellumo.archive", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreferences, "vellumo.preferences", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCapture, "vellumo.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInstance, "vellumo.instance", QtInfoMsg)
