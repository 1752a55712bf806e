/* The machine's single-pass bound for a set of RDF/XML files: one SAX pass (expat, namespaces
 * resolved, every start tag, attribute and text run handed to a callback that counts it) over
 * every byte of the files, on T threads at once. What a decoder of the same files cannot beat
 * on this machine by much, whatever it builds: it only reads the bytes once and tokenizes them.
 *
 * Each file is mapped and cut into parts of about PART bytes just before a top-level element
 * (a line that opens an element at the second column, as the exporters write objects); every
 * part is parsed as a document of its own, the file's prolog (up to the end of the root's start
 * tag) before it and the root's end tag after it where the part lacks them. The parts of all
 * files go to the threads largest first.
 *
 * usage: single_pass_bound [-t THREADS] [-p PART_BYTES] [-r REPEATS] FILE...
 * prints one JSON line: the best (least) wall seconds of the repeats and that run's CPU seconds
 * of the process, the input bytes, the threads, the parts and the elements, attributes and text
 * bytes seen (the same in every run, a check that every byte was parsed). */
#define _GNU_SOURCE
#include <expat.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { DEFAULT_THREADS = 16, DEFAULT_PART = 1 << 20, DEFAULT_REPEATS = 3 };

static const char ROOT_END[] = "</rdf:RDF>";

struct file {
    const char *path;
    const char *bytes;
    size_t size;
    size_t prolog; /* bytes up to the end of the root's start tag */
};

struct part {
    const struct file *file;
    size_t begin, end;
};

struct counts {
    unsigned long long elements, attributes, text_bytes;
};

struct job {
    struct part *parts;
    size_t count;
    atomic_size_t next;
    int failed;
    pthread_mutex_t lock;
    struct counts total;
};

static double seconds_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static double cpu_seconds(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 + (double)usage.ru_stime.tv_sec +
           (double)usage.ru_stime.tv_usec * 1e-6;
}

static void XMLCALL on_start(void *data, const XML_Char *name, const XML_Char **attributes) {
    struct counts *counts = data;
    ++counts->elements;
    for (const XML_Char **a = attributes; *a != NULL; a += 2) ++counts->attributes;
}

static void XMLCALL on_end(void *data, const XML_Char *name) {}

static void XMLCALL on_text(void *data, const XML_Char *text, int length) {
    struct counts *counts = data;
    counts->text_bytes += (unsigned long long)length;
}

/* The first place at or after `from` where a top-level element opens: "\n  <" and a name. */
static size_t next_cut(const struct file *f, size_t from) {
    static const char opener[] = "\n  <";
    const size_t n = sizeof opener - 1;
    while (from < f->size) {
        const char *hit = memmem(f->bytes + from, f->size - from, opener, n);
        if (hit == NULL) return f->size;
        const size_t at = (size_t)(hit - f->bytes);
        if (at + n < f->size && f->bytes[at + n] != '/' && f->bytes[at + n] != '!') return at + 1;
        from = at + n;
    }
    return f->size;
}

static int parse_piece(XML_Parser parser, const char *bytes, size_t size, int last) {
    if (size == 0) return last && XML_Parse(parser, "", 0, 1) == XML_STATUS_ERROR ? -1 : 0;
    while (size > 0) {
        const int chunk = size > (1u << 30) ? (1 << 30) : (int)size;
        if (XML_Parse(parser, bytes, chunk, last && (size_t)chunk == size) == XML_STATUS_ERROR) return -1;
        bytes += chunk;
        size -= (size_t)chunk;
    }
    return 0;
}

static void *worker(void *arg) {
    struct job *job = arg;
    struct counts counts = {0, 0, 0};
    XML_Parser parser = XML_ParserCreateNS(NULL, ' ');
    if (parser == NULL) {
        job->failed = 1;
        return NULL;
    }
    for (;;) {
        const size_t i = atomic_fetch_add(&job->next, 1);
        if (i >= job->count) break;
        const struct part *p = &job->parts[i];
        const struct file *f = p->file;
        XML_ParserReset(parser, NULL);
        XML_SetUserData(parser, &counts);
        XML_SetElementHandler(parser, on_start, on_end);
        XML_SetCharacterDataHandler(parser, on_text);
        int status = 0;
        if (p->begin > 0) status = parse_piece(parser, f->bytes, f->prolog, 0);
        const int has_end = p->end == f->size;
        if (status == 0) status = parse_piece(parser, f->bytes + p->begin, p->end - p->begin, has_end);
        if (status == 0 && !has_end) status = parse_piece(parser, ROOT_END, sizeof ROOT_END - 1, 1);
        /* The root this part was given is not one of the file's elements. */
        if (p->begin > 0) --counts.elements;
        if (status != 0) {
            fprintf(stderr, "single_pass_bound: %s, part at byte %zu: %s at line %lu\n", f->path, p->begin,
                    XML_ErrorString(XML_GetErrorCode(parser)), (unsigned long)XML_GetCurrentLineNumber(parser));
            job->failed = 1;
            break;
        }
    }
    XML_ParserFree(parser);
    pthread_mutex_lock(&job->lock);
    job->total.elements += counts.elements;
    job->total.attributes += counts.attributes;
    job->total.text_bytes += counts.text_bytes;
    pthread_mutex_unlock(&job->lock);
    return NULL;
}

static int by_size_descending(const void *a, const void *b) {
    const struct part *x = a, *y = b;
    const size_t sx = x->end - x->begin, sy = y->end - y->begin;
    return sx < sy ? 1 : sx > sy ? -1 : 0;
}

/* One pass: map the files, cut them, parse every part on `threads` threads, unmap. */
static int one_pass(const char **paths, int nfiles, int threads, size_t part_bytes, struct job *job,
                    size_t *total_bytes) {
    struct file *files = calloc((size_t)nfiles, sizeof *files);
    size_t capacity = 64, count = 0;
    struct part *parts = malloc(capacity * sizeof *parts);
    if (files == NULL || parts == NULL) return -1;
    *total_bytes = 0;
    for (int i = 0; i < nfiles; ++i) {
        struct file *f = &files[i];
        f->path = paths[i];
        const int fd = open(f->path, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            perror(f->path);
            return -1;
        }
        f->size = (size_t)st.st_size;
        *total_bytes += f->size;
        f->bytes = f->size ? mmap(NULL, f->size, PROT_READ, MAP_PRIVATE, fd, 0) : "";
        close(fd);
        if (f->bytes == MAP_FAILED) {
            perror(f->path);
            return -1;
        }
        const char *root = memmem(f->bytes, f->size, "<rdf:RDF", 8);
        const char *close_tag = root ? memchr(root, '>', f->size - (size_t)(root - f->bytes)) : NULL;
        f->prolog = close_tag ? (size_t)(close_tag - f->bytes) + 1 : f->size;
        /* The cuts: after the prolog, then every part_bytes at the next top-level element. */
        size_t begin = 0;
        while (begin < f->size) {
            size_t end = begin + part_bytes < f->size ? next_cut(f, begin + part_bytes) : f->size;
            if (begin == 0 && end < f->prolog) end = f->size;
            if (count == capacity) {
                capacity *= 2;
                parts = realloc(parts, capacity * sizeof *parts);
                if (parts == NULL) return -1;
            }
            parts[count++] = (struct part){f, begin, end};
            begin = end;
        }
    }
    qsort(parts, count, sizeof *parts, by_size_descending);
    job->parts = parts;
    job->count = count;
    atomic_store(&job->next, 0);
    job->failed = 0;
    job->total = (struct counts){0, 0, 0};
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    if (ids == NULL) return -1;
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, worker, job);
    for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
    free(ids);
    for (int i = 0; i < nfiles; ++i) {
        if (files[i].size) munmap((void *)files[i].bytes, files[i].size);
    }
    free(files);
    free(parts);
    return job->failed ? -1 : 0;
}

int main(int argc, char **argv) {
    int threads = DEFAULT_THREADS, repeats = DEFAULT_REPEATS;
    size_t part_bytes = DEFAULT_PART;
    int opt;
    while ((opt = getopt(argc, argv, "t:p:r:")) != -1) {
        if (opt == 't') threads = atoi(optarg);
        else if (opt == 'p') part_bytes = (size_t)atoll(optarg);
        else if (opt == 'r') repeats = atoi(optarg);
        else {
            fprintf(stderr, "usage: %s [-t THREADS] [-p PART_BYTES] [-r REPEATS] FILE...\n", argv[0]);
            return 2;
        }
    }
    if (optind >= argc || threads < 1 || repeats < 1 || part_bytes < 4096) {
        fprintf(stderr, "usage: %s [-t THREADS] [-p PART_BYTES] [-r REPEATS] FILE...\n", argv[0]);
        return 2;
    }
    struct job job;
    memset(&job, 0, sizeof job);
    pthread_mutex_init(&job.lock, NULL);
    double best = -1.0, best_cpu = 0.0;
    size_t bytes = 0, parts = 0;
    for (int r = 0; r < repeats; ++r) {
        const double started = seconds_now(), cpu_started = cpu_seconds();
        if (one_pass((const char **)argv + optind, argc - optind, threads, part_bytes, &job, &bytes) != 0) return 1;
        const double wall = seconds_now() - started, cpu = cpu_seconds() - cpu_started;
        parts = job.count;
        if (best < 0 || wall < best) {
            best = wall;
            best_cpu = cpu;
        }
    }
    printf("{\"seconds\": %.6f, \"cpu\": %.6f, \"bytes\": %zu, \"threads\": %d, \"parts\": %zu, \"elements\": %llu,"
           " \"attributes\": %llu, \"text_bytes\": %llu}\n",
           best, best_cpu, bytes, threads, parts, job.total.elements, job.total.attributes, job.total.text_bytes);
    return 0;
}
