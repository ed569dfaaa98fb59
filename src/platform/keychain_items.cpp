/*
 * Hands every caller the same keyring object, built on first use.
 */
#include "platform/keychain_items.h"

#include "platform/secret_service_keychain.h"

KeychainItems& KeychainItems::live()
{
    static SecretServiceKeychain keychain;
    return keychain;
}
