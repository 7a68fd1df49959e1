#include "app.h"
#include "log.h"

int main()
{
    static app the_app;
    if (app_init(&the_app, nullptr) < 0) {
        LOG_ALWAYS_ERR("\t\tApp init error!\n");
        main_sleep_forever();
    }
    app_run(&the_app);
}
