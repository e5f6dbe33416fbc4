// The libsvm and liblinear functions the classifiers call, forwarded to the
// libraries opened when a model is first trained or applied rather than at
// every program start (image/qxsharedlibrary.h): a feature run of the
// command-line tool never needs them.
#include <libsvm/svm.h>
#include <linear.h>

#include "image/qxsharedlibrary.h"

QX_DEFINE_SHARED_LIBRARY(libsvm, QX_SONAME_SVM, "kernel SVM models")
QX_DEFINE_SHARED_LIBRARY(liblinear, QX_SONAME_LINEAR, "linear models")

#define QX_SVM(ret, name, params, args) QX_FORWARD_SYMBOL(libsvm(), ret, name, params, args)
#define QX_LINEAR(ret, name, params, args) QX_FORWARD_SYMBOL(liblinear(), ret, name, params, args)

QX_SVM(svm_model*, svm_train, (const svm_problem* problem, const svm_parameter* parameter), (problem, parameter))
QX_SVM(const char*, svm_check_parameter, (const svm_problem* problem, const svm_parameter* parameter),
       (problem, parameter))
QX_SVM(void, svm_set_print_string_function, (void (*print)(const char*)), (print))
QX_SVM(int, svm_save_model, (const char* path, const svm_model* model), (path, model))
QX_SVM(svm_model*, svm_load_model, (const char* path), (path))
QX_SVM(int, svm_get_nr_class, (const svm_model* model), (model))
QX_SVM(double, svm_predict_values, (const svm_model* model, const svm_node* x, double* values), (model, x, values))
QX_SVM(double, svm_predict, (const svm_model* model, const svm_node* x), (model, x))
QX_SVM(double, svm_predict_probability, (const svm_model* model, const svm_node* x, double* estimates),
       (model, x, estimates))
QX_SVM(void, svm_free_and_destroy_model, (svm_model * *model), (model))
QX_SVM(void, svm_destroy_param, (svm_parameter * parameter), (parameter))

QX_LINEAR(double, predict_values, (const model* linear, const feature_node* x, double* values), (linear, x, values))
QX_LINEAR(void, free_and_destroy_model, (model * *linear), (linear))
