#pragma once

#include "accountuserinfo.h"

// Lets QCOMPARE print both records, field by field, when they differ.
char *toString(const AccountUserInfo &user);
