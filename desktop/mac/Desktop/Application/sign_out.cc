/*
 * Drives the caller's sign-out steps one after another, with the two flags deciding only on wiping
 * the stores and clearing the cookies.
 */
#include "desktop/mac/Desktop/Application/sign_out.h"

void RunSignOutTearDown(SignOutSteps* steps, bool clear_cookies, bool clear_database) {
  steps->WipeSpotlight();
  steps->StopUpdating();
  steps->StopQueues();
  steps->CloseWindowsExceptLogin();
  // Marked before ReleaseContainer, which does the wiping.
  if (clear_database && steps->HasStoredAccounts()) steps->MarkStoresForWipe();
  steps->ClearHostStore();
  steps->ClearAccountStore();
  steps->ClearCacheDirectory();
  steps->ReleaseContainer();
  if (clear_cookies) steps->ClearCookies();
}
