// Runs JavaScript files in one JavaScriptCore context, the engine of WebKitGTK, with three host
// functions: print(text) writes a line to standard output, now() gives a monotonic clock in
// milliseconds, cpu() the CPU time of this thread in milliseconds. Exits 1 when a script throws.
// Usage: sweep_jsc FILE...
#include <jsc/jsc.h>
#include <stdio.h>
#include <time.h>

static void print_cb(const char* text) {
    puts(text != NULL ? text : "");
    fflush(stdout);
}

static double now_cb(void) { return (double)g_get_monotonic_time() / 1000.0; }

static double cpu_cb(void) {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    g_autoptr(JSCContext) context = jsc_context_new();
    g_autoptr(JSCValue) print = jsc_value_new_function(context, "print", G_CALLBACK(print_cb), NULL, NULL,
                                                       G_TYPE_NONE, 1, G_TYPE_STRING);
    jsc_context_set_value(context, "print", print);
    g_autoptr(JSCValue) now = jsc_value_new_function(context, "now", G_CALLBACK(now_cb), NULL, NULL, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "now", now);
    g_autoptr(JSCValue) cpu = jsc_value_new_function(context, "cpu", G_CALLBACK(cpu_cb), NULL, NULL, G_TYPE_DOUBLE, 0);
    jsc_context_set_value(context, "cpu", cpu);

    for (int i = 1; i < argc; i++) {
        g_autofree char* code = NULL;
        gsize length = 0;
        g_autoptr(GError) error = NULL;
        if (!g_file_get_contents(argv[i], &code, &length, &error)) {
            fprintf(stderr, "%s\n", error->message);
            return 1;
        }
        g_autoptr(JSCValue) result = jsc_context_evaluate_with_source_uri(context, code, (gssize)length, argv[i], 1);
        JSCException* exception = jsc_context_get_exception(context);
        if (exception != NULL) {
            g_autofree char* report = jsc_exception_report(exception);
            fprintf(stderr, "%s", report);
            return 1;
        }
    }
    return 0;
}
