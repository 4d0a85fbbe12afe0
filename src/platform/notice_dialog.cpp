/*
 * Builds a GTK error box inside a closure queued on the main loop; the box destroys itself on its
 * first response.
 */
#include "platform/notice_dialog.hpp"

#include <gtk/gtk.h>

#include "platform/gtk_app_post.hpp"

namespace brimo::platform {

void show_error_notice(std::string title, std::string text) {
  post_to_main([title = std::move(title), text = std::move(text)] {
    // The "%s" format keeps percent signs in the text literal.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

}  // namespace brimo::platform
