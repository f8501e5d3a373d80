"""Model providers: what the agent loop asks for the next step of a turn.

A provider offers models and, given the conversation so far, streams the
assistant's next message: text pieces and tool calls. The agent loop runs
the tools, appends their results and asks again until a message comes back
without tool calls. The built-in offline agent is one provider; a provider
for a hosted model plugs in the same way::

    class MyProvider(Provider):
        name = "my"
        def models(self):
            return [ModelInfo("my/model-a", "Model A", self, window=128000)]
        def complete(self, request):
            ...  # yield TextDelta(...) and ToolCall(...)

    registry.register(MyProvider())

A provider raises ProviderError for a failed call; with ``retryable`` set,
the loop reports a retry to the front end and asks again after ``delay``
(or, without one, after an exponentially growing pause). A provider that
knows the real token counts of a call yields a Usage after the message.
"""

# Pauses between attempts double from RETRY_BASE up to RETRY_CAP seconds.
RETRY_BASE = 1.0
RETRY_CAP = 20.0


def retry_delay(attempt, hint=None):
    """Seconds to wait before attempt + 1; hint is the server's own wish."""
    if hint is not None:
        return min(max(0.0, hint), RETRY_CAP)
    return min(RETRY_CAP, RETRY_BASE * 2 ** (attempt - 1))


class ModelInfo:
    """remote is the model's name at its endpoint; id is unique here."""

    def __init__(self, model_id, name, provider, window=32768, remote=None):
        self.id = model_id
        self.name = name
        self.provider = provider
        self.window = window
        self.remote = remote or model_id


class TextDelta:
    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


class ToolCall:
    """arguments is a dict, or the raw text when it was not a JSON object;
    extra holds members an endpoint wants echoed back with the call."""

    __slots__ = ("id", "name", "arguments", "extra")

    def __init__(self, call_id, name, arguments, extra=None):
        self.id = call_id
        self.name = name
        self.arguments = arguments
        self.extra = extra


class Usage:
    """Token counts of one call as the endpoint measured them."""

    __slots__ = ("input_tokens", "output_tokens")

    def __init__(self, input_tokens, output_tokens):
        self.input_tokens = input_tokens
        self.output_tokens = output_tokens


class CompletionRequest:
    """What a provider sees of a turn.

    messages: the conversation, oldest first, as dicts with ``role`` ("user",
    "assistant", "tool" or "summary") and ``content``; assistant messages
    may carry ``tool_calls`` (dicts with id, name, arguments) and tool
    messages ``tool_call_id``, ``name`` and ``result`` (a dict).
    tools: the JSON schemas of the tools the agent can run.
    plan_mode: when set, the provider should only plan changes, not make them.
    token: a CancelToken that fires when the user interrupts.
    project_root: the folder the tools work in.
    instructions: the project's own instructions for the model, as text
    ("" when it has none).
    """

    def __init__(self, model_id, messages, tools, plan_mode, token,
                 project_root="", instructions=""):
        self.model_id = model_id
        self.messages = messages
        self.tools = tools
        self.plan_mode = plan_mode
        self.token = token
        self.project_root = project_root
        self.instructions = instructions


class ProviderError(Exception):
    def __init__(self, message, retryable=False, delay=None):
        super().__init__(message)
        self.retryable = retryable
        self.delay = delay


class Provider:
    name = ""
    # A provider whose model can write the summary for "agent.compact";
    # the others get the agent's own list of earlier requests.
    summarizes = False

    def models(self):
        raise NotImplementedError

    def complete(self, request):
        raise NotImplementedError

    def summarize(self, model_id, messages, token):
        """The model's summary of messages, as text (with summarizes)."""
        raise NotImplementedError


class Registry:
    def __init__(self):
        self._providers = []

    def register(self, provider):
        self._providers.append(provider)

    def providers(self):
        return list(self._providers)

    def models(self):
        return [m for p in self._providers for m in p.models()]

    def find(self, model_id):
        for model in self.models():
            if model.id == model_id:
                return model
        return None
