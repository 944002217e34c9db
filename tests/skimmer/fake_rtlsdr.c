/* A stand-in for librtlsdr with the eleven entry points the skimmer binds.
 * Its dongles and faults come from the environment, read at each call:
 *   FAKE_RTLSDR_SERIALS  comma-separated serials of the attached dongles
 *   FAKE_RTLSDR_FAIL     the name of one call that answers -1
 *   FAKE_RTLSDR_BUFFERS  buffers read_async delivers before returning -5
 *                        (unset: until cancelled)
 *   FAKE_RTLSDR_LOG      a file that gets one line per call */
#include <rtl-sdr.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct rtlsdr_dev {
    /* Set by rtlsdr_open and repeated as the value in the close and cancel lines of the log. */
    uint32_t index;
    /* Polled by rtlsdr_read_async between buffers and set by rtlsdr_cancel_async. Nothing resets
       it, so a read begun after a cancel returns 0 without delivering a buffer. */
    volatile int cancelled;
};

/* Opens the log for appending and closes it again for one line, so the line can be read by others
   as soon as the call returns. */
static void note(const char *text, long value)
{
    const char *path = getenv("FAKE_RTLSDR_LOG");
    if (!path)
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s %ld\n", text, value);
    fclose(f);
}

/* Compares the full function name, so "rtlsdr_open" matches while the log's shorter "open" does
   not. Open, the four setters and the buffer reset ask it. */
static int fails(const char *name)
{
    const char *which = getenv("FAKE_RTLSDR_FAIL");
    return which && strcmp(which, name) == 0;
}

/* The n-th serial of the list into out (at most 255 bytes); 0 when found. */
static int serial_at(uint32_t n, char *out)
{
    const char *list = getenv("FAKE_RTLSDR_SERIALS");
    /* Without this check an empty list would count as one dongle with an empty serial. */
    if (!list || !*list)
        return -1;
    uint32_t i = 0;
    const char *start = list;
    /* With "A,B" and n = 1 the first pass skips A, the second finds no comma and copies B. For n =
       2 the list ends first and the answer is -1. A trailing comma adds a dongle with an empty
       serial. */
    for (;;) {
        const char *end = strchr(start, ',');
        size_t len = end ? (size_t)(end - start) : strlen(start);
        if (i == n) {
            if (len > 255)
                len = 255;
            memcpy(out, start, len);
            out[len] = '\0';
            return 0;
        }
        if (!end)
            return -1;
        start = end + 1;
        ++i;
    }
}

uint32_t rtlsdr_get_device_count(void)
{
    char buf[256];
    uint32_t n = 0;
    while (serial_at(n, buf) == 0)
        ++n;
    return n;
}

int rtlsdr_get_device_usb_strings(uint32_t index, char *manufact, char *product, char *serial)
{
    /* An index out of range leaves all three buffers untouched. The serial buffer needs up to 256
       bytes, terminator included. */
    if (serial_at(index, serial) != 0)
        return -1;
    strcpy(manufact, "Realtek");
    strcpy(product, "RTL2838UHIDIR");
    return 0;
}

int rtlsdr_open(rtlsdr_dev_t **dev, uint32_t index)
{
    note("open", index);
    /* The attempt is logged before it fails, and *dev is then left unwritten. */
    if (fails("rtlsdr_open"))
        return -1;
    *dev = calloc(1, sizeof(struct rtlsdr_dev));
    (*dev)->index = index;
    return 0;
}

int rtlsdr_close(rtlsdr_dev_t *dev)
{
    note("close", dev->index);
    free(dev);
    return 0;
}

/* The stringized name serves both the log line and the fault check, so here both use the full
   function name. */
#define SETTER(name, type)                                                                                              \
    int name(rtlsdr_dev_t *dev, type value)                                                                             \
    {                                                                                                                   \
        (void)dev;                                                                                                      \
        note(#name, (long)value);                                                                                       \
        return fails(#name) ? -1 : 0;                                                                                   \
    }
SETTER(rtlsdr_set_sample_rate, uint32_t)
SETTER(rtlsdr_set_center_freq, uint32_t)
SETTER(rtlsdr_set_tuner_gain_mode, int)
SETTER(rtlsdr_set_direct_sampling, int)

int rtlsdr_reset_buffer(rtlsdr_dev_t *dev)
{
    (void)dev;
    note("rtlsdr_reset_buffer", 0);
    return fails("rtlsdr_reset_buffer") ? -1 : 0;
}

int rtlsdr_read_async(rtlsdr_dev_t *dev, rtlsdr_read_async_cb_t cb, void *ctx, uint32_t buf_num, uint32_t buf_len)
{
    note("read_async", (long)buf_len);
    (void)buf_num;
    const char *limit_text = getenv("FAKE_RTLSDR_BUFFERS");
    /* -1 means no limit; a limit of 0 returns -5 before the first callback. */
    const long limit = limit_text ? atol(limit_text) : -1;
    unsigned char *buf = malloc(buf_len);
    for (uint32_t i = 0; i < buf_len; ++i)
        buf[i] = (i % 2) ? 255 : 0;
    long delivered = 0;
    const struct timespec pause = {0, 5000000};
    while (!dev->cancelled) {
        /* This way out writes no "read_async ended" line, so the log tells a lost stream from a
           cancelled one. */
        if (limit >= 0 && delivered >= limit) {
            free(buf);
            return -5;
        }
        /* The same buffer is handed out each time and freed before the return, so a callback must
           copy what it keeps. */
        cb(buf, buf_len, ctx);
        ++delivered;
        /* 5,000,000 ns is 5 ms, so at most about 200 buffers a second come out, whatever sample
           rate was set. */
        nanosleep(&pause, NULL);
    }
    free(buf);
    note("read_async ended", delivered);
    return 0;
}

int rtlsdr_cancel_async(rtlsdr_dev_t *dev)
{
    note("cancel_async", dev->index);
    dev->cancelled = 1;
    return 0;
}
