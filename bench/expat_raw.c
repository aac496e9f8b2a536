/*
 * expat_raw.c --
 *
 *	The floor for the event parser benchmark: expat alone, parsing a file
 *	from memory with element and character data handlers that only count.
 *
 *	usage: expat_raw FILE ?ROUNDS?
 */

#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Loads the input into memory once, then parses that same buffer with a new parser in each round,
   so disk reads stay out of the timing. main passes its counters to expat as user data, the three
   handlers raise them, and the fastest time is printed with the counts of the last round. */
typedef struct Counts { long starts, ends, texts; } Counts;

static void XMLCALL onStart(void *ud, const XML_Char *n, const XML_Char **a)
{
    (void) n; (void) a;
    ((Counts *) ud)->starts++;
}

static void XMLCALL onEnd(void *ud, const XML_Char *n)
{
    (void) n;
    ((Counts *) ud)->ends++;
}

/* Expat may deliver one run of text in several calls, so this counts chunks, not text nodes. */
static void XMLCALL onText(void *ud, const XML_Char *s, int len)
{
    (void) s; (void) len;
    ((Counts *) ud)->texts++;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    FILE *f;
    long size;
    char *buf;
    int rounds = argc > 2 ? atoi(argv[2]) : 5;
    double best = 1e30;
    Counts c = {0, 0, 0};
    int i;

    if (argc < 2 || !(f = fopen(argv[1], "rb"))) {
        fprintf(stderr, "usage: expat_raw FILE ?ROUNDS?\n");
        return 2;
    }
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    buf = malloc((size_t) size);
    if (!buf || fread(buf, 1, (size_t) size, f) != (size_t) size) {
        return 2;
    }
    fclose(f);
    for (i = 0; i < rounds; i++) {
        XML_Parser p = XML_ParserCreate(NULL);
        double t0, t;
        /* Reset per round, so the printed counts cover a single parse. */
        c.starts = c.ends = c.texts = 0;
        XML_SetUserData(p, &c);
        XML_SetElementHandler(p, onStart, onEnd);
        XML_SetCharacterDataHandler(p, onText);
        /* Parser creation and handler setup stay outside the measured time. */
        t0 = now();
        if (XML_Parse(p, buf, (int) size, 1) == XML_STATUS_ERROR) {
            fprintf(stderr, "parse error: %s\n", XML_ErrorString(XML_GetErrorCode(p)));
            return 1;
        }
        t = now() - t0;
        if (t < best) best = t;
        XML_ParserFree(p);
    }
    /* Text chunks are left out of the rate: 300000 starts and 300000 ends in 0.5 s give 1.20 M
       events/s. */
    printf("raw expat: %.3f s, %ld start + %ld end + %ld text chunks, %.2f M events/s (start+end)\n",
           best, c.starts, c.ends, c.texts, (double) (c.starts + c.ends) / best / 1e6);
    free(buf);
    return 0;
}
