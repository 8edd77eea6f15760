/*
 * Equality of AccountUserInfo is taken field by field through one tuple of references, so both
 * operators compare the same thirteen members.
 */
#include "accountuserinfo.h"

#include <tuple>

// A field added to the struct must be added here too, or equality ignores it.
static auto fields(const AccountUserInfo &info)
{
    return std::tie(info.nick_name, info.cookie_name, info.cookie_key, info.active, info.email,
                    info.token, info.validity, info.user_id, info.register_phone, info.area_code,
                    info.inner_email, info.subscription, info.vipLevel);
}

bool operator==(const AccountUserInfo &left, const AccountUserInfo &right)
{
    return fields(left) == fields(right);
}

bool operator!=(const AccountUserInfo &left, const AccountUserInfo &right)
{
    return !(left == right);
}
