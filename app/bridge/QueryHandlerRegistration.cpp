/*
 * Binds each bridge name the page calls to the handler class that answers it, seven in all, and
 * passes the caller's flag unchanged to every registration.
 */
#include "bridge/QueryHandlerRegistration.h"

#include "bridge/QueryHandlerAddressBookManager.h"
#include "bridge/QueryHandlerDownloadManager.h"
#include "bridge/QueryHandlerEventNotification.h"
#include "bridge/QueryHandlerFileHandleChooser.h"
#include "bridge/QueryHandlerNativeApp.h"
#include "bridge/QueryHandlerProgressBar.h"
#include "bridge/QueryHandlerUploadManager.h"

namespace ferrovan {

void registerQueryHandlers(bool createHandlers)
{
    // One flag serves all seven, so a single call handles every bridge alike; each text is the
    // bridge name on the page's side, paired with its own handler class.
    registerQueryHandler<CQueryHandlerNativeApp>("nativeAppBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerUploadManager>("uploadManagerBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerDownloadManager>("downloadManagerBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerFileHandleChooser>("fileHandleChooserBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerEventNotification>("eventNotificationBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerAddressBookManager>("addressBookSearchManagerBridge_IPC", createHandlers);
    registerQueryHandler<CQueryHandlerProgressBar>("dockProgressBarBridge_IPC", createHandlers);
}

} // namespace ferrovan
