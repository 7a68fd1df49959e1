#include <cstdio>

#include "app/app.h"
#include "core/log.h"
#include "core/options.h"
#include "sip/sipcfg.h"

int main(int argc, char **argv)
{
    // Lines on standard output (the timer line, the parser's and the STUN
    // client's traces) go out as they are written, also into a pipe or a log.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    static options_record options;  // lives for the process
    static app the_app;
    set_sip_default_value();
    if (parse_cmd(argc, argv, options) < 0)
        main_sleep_forever();
    if (app_init(&the_app, &options) < 0) {
        LOG_ALWAYS_ERR("\t\tApp init error!\n");
        main_sleep_forever();
    }
    app_run(&the_app);
}
