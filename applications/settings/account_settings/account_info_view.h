#pragma once

/*
 * AccountInfoView: "Connected" with the linked account's (shortened) e-mail address and ">".
 * Front (class "widget-account-info-view-front"): icon, green "Connected" over the scrolling
 * address. Back ("widget-account-info-view-back"): a white card with the icon, "Connected" and
 * the address in black. 100 % x 100 %.
 *
 * GUI thread or under the GUI lock; NULL handles or texts stop the system.
 */

#include <widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AccountInfoView AccountInfoView;

AccountInfoView* account_info_view_front_alloc(Widget* parent);
AccountInfoView* account_info_view_back_alloc(Widget* parent);
void account_info_view_free(AccountInfoView* view);
Widget* account_info_view_get_base(AccountInfoView* view);
void account_info_view_set_email(AccountInfoView* view, const char* email);

#ifdef __cplusplus
}
#endif
