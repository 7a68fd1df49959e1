// Start-up notices to the lines' UI sides.
#pragma once

struct app;

// In automatic peer-to-peer mode without --gateway: "SVRD2" to the first
// line of the first group (the gateway serves as its own server).  Nothing
// otherwise, or without group or line.
void app_notify_p2p_server(app *a);
